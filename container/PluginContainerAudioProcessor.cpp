#include "container/PluginContainerAudioProcessor.h"
#include "isolation/BackgroundPluginStart.h"
#include "container/ProgramChangeWatch.h"
#include "hosting/MyHostAudioProcessorEditor.h"

#include "console/ConsoleGlobals.h"
#include "console/SessionLog.h"
#include "container/LoadDialogs.h"
#include "container/DeferredSlotWork.h"
#include "container/ProcessGlobals.h"
#include "container/SampleSanitizer.h"
#include "crashwatch/AudioProcessorState.h"
#include "crashwatch/CrashWatchDog.h"
#include "hosting/DirectVst2Processor.h"
#include "hosting/EffectHandle.h"
#include "hosting/GenericAudioPluginLoader.h"
#include "isolation/IsolatedPluginInstance.h"
#include "ui/PluginContainerAudioProcessorEditor.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

juce::AudioProcessor::BusesProperties PluginContainerAudioProcessor::containerBuses()
{
    return BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

PluginContainerAudioProcessor::PluginContainerAudioProcessor() : PluginContainerAudioProcessor(true)
{
}

PluginContainerAudioProcessor::PluginContainerAudioProcessor(bool runInSeparateProcesses)
    : juce::AudioProcessor(containerBuses()), loadDialogs(std::make_shared<SystemLoadDialogs>())
{
    separateProcesses = runInSeparateProcesses;
    weakThis = this;
    catchUpMidi.ensureSize(catchUpCapacityBytes);
    programWatch = std::make_unique<ProgramChangeWatch>([this](int slot) { programsChangedInPlugin(slot); });
    standbyMidi.ensureSize(catchUpCapacityBytes);
    standbyOutput.setSize(2, 512);

    // The process-wide watchdog and console belong to the message thread. A host may create a
    // plugin on another thread (on Linux the plugin's message thread is its own), so the
    // registration then waits for the message thread to stand still, as the wrapper does when it
    // destroys a plugin.
    std::unique_ptr<juce::MessageManagerLock> messageThreadLock;
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && !messageManager->isThisTheMessageThread())
        messageThreadLock = std::make_unique<juce::MessageManagerLock>();

    CrashWatchDog::registerContainer(*this);

    if (debugConsole == nullptr)
        debugConsole = std::make_unique<KWDebugConsole>();

    debugConsole->setTitle("PluginPendulum console");

    if (consoleEnabled)
        debugConsole->show();

    ++numInstances;

    consolePrint("watchdog->getNumberOfPluginsBeingWatched():"
                 + juce::String(watchdog != nullptr ? watchdog->getNumberOfPluginsBeingWatched() : 0));
    consolePrint("PluginContainerAudioProcessor::PluginContainerAudioProcessor()");
}

PluginContainerAudioProcessor::~PluginContainerAudioProcessor()
{
    // As in the constructor: the process-wide watchdog, the console and the editor windows belong
    // to the message thread, and a host may destroy a plugin from another thread.
    std::unique_ptr<juce::MessageManagerLock> messageThreadLock;
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && !messageManager->isThisTheMessageThread())
        messageThreadLock = std::make_unique<juce::MessageManagerLock>();

    // A crash the probe told and no switch followed is written while the container is whole.
    events.flush();

    // Work that waited for a plugin's call to return is dropped with the container.
    deferredWork.reset();

    // Reloads being started in the background are given up (their helpers are killed).
    for (auto& s : slots)
        s.backgroundStart.reset();
    for (auto& s : slots)
        s.startedLoader.reset();

    // The editor has been closed by now (a host closes it first); the unloads below ask no panel
    // to follow them, whatever editor may still be going away.
    ++panelRefreshHolds;
    tearingDown = true;

    // Every helper is asked to end at once and waited for together, within one deadline: a plugin
    // still writing its settings as it goes has the time, side by side with the other slot's, and
    // one that has not ended by then is killed. The unloads below find them closed.
    for (auto& s : slots)
        if (auto* isolated = s.isolatedInstance)
            isolated->getConnection().askToQuit();
    const auto closeDeadline = std::chrono::steady_clock::now()
                             + std::chrono::milliseconds(pendulum::isolation::SlotConnection::closeTimeoutMs);
    for (auto& s : slots)
        if (auto* isolated = s.isolatedInstance)
            isolated->getConnection().close(closeDeadline);

    for (int slot = 0; slot < numSlots; ++slot)
        unloadSlot(slot, false, false);

    CrashWatchDog::unregisterContainer(*this);

    --numInstances;

    if (numInstances == 0 && debugConsole != nullptr)
    {
        debugConsole->hide();
        debugConsole.reset();
    }
}

//==================================================================================================

juce::String PluginContainerAudioProcessor::getLoadedPluginName(int slot) const
{
    const auto& loader = slots[(size_t) slot].loader;

    if (loader == nullptr)
    {
        // A missing plugin is named as the project names it.
        if (const auto& kept = slots[(size_t) slot].recoveryState; kept != nullptr && isPluginMissing(slot))
            return kept->pluginName.isNotEmpty() ? kept->pluginName : kept->displayName;
        return "<none>";
    }

    if (const auto* description = loader->getChosenDescription())
        return description->name;

    return {};
}

void PluginContainerAudioProcessor::setOption(int index, bool value)
{
    options[(size_t) index] = value;

    if (index != optionConsole)
        return;

    consoleEnabled = value;

    if (debugConsole != nullptr)
    {
        if (value)
            debugConsole->show();
        else
            debugConsole->hide();
    }
}

bool PluginContainerAudioProcessor::getOption(int index)
{
    if (index == optionConsole)
        options[optionConsole] = consoleEnabled.load();

    return options[(size_t) index];
}

void PluginContainerAudioProcessor::setInstanceName(const juce::String& name)
{
    const juce::SpinLock::ScopedLockType lock(instanceNameLock);
    instanceName = name;
}

juce::String PluginContainerAudioProcessor::getInstanceName() const
{
    const juce::SpinLock::ScopedLockType lock(instanceNameLock);
    return instanceName;
}

juce::AudioPluginInstance* PluginContainerAudioProcessor::getPluginInstance(int slot) const
{
    const auto& loader = slots[(size_t) slot].loader;
    return loader != nullptr ? loader->getPluginInstance() : nullptr;
}

std::uint64_t PluginContainerAudioProcessor::getDroppedMidiEventCount(int slot) const
{
    const auto& direct = slots[(size_t) slot].directPath;
    return direct != nullptr ? direct->droppedEvents() : 0;
}

juce::AudioProcessorParameter* PluginContainerAudioProcessor::activeParameter(int parameterIndex) const
{
    auto* instance = getPluginInstance(activePluginIndex.load());

    if (instance == nullptr)
        return nullptr;

    // Array's operator[] answers null for an index out of range, negative ones included.
    return instance->getParameters()[parameterIndex];
}

void PluginContainerAudioProcessor::setLoadDialogs(std::shared_ptr<LoadDialogs> dialogs)
{
    if (dialogs != nullptr)
        loadDialogs = std::move(dialogs);
}

void PluginContainerAudioProcessor::recordEvent(const juce::String& text, const juce::String& cause, SlotEvents::Kind kind)
{
    events.record(text, kind, cause.isEmpty() ? text : text + " (" + cause + ")");
}

void PluginContainerAudioProcessor::setNotifyWhenClosed(bool on)
{
    if (events.getNotifyWhenClosed() == on)
        return;
    events.setNotifyWhenClosed(on);
    logLine(juce::String(":notify when the window is closed ") + (on ? "on" : "off"));
    refreshEditorPanel();
}

void PluginContainerAudioProcessor::setDesktopNotifier(std::shared_ptr<pendulum::platform::DesktopNotifier> notifier)
{
    events.setNotifier(std::move(notifier));
}

void PluginContainerAudioProcessor::logSessionEvent(const juce::String& text) const
{
    session_log::write(getInstanceName(), text);
}

void PluginContainerAudioProcessor::logLine(const juce::String& message) const
{
    consolePrint(getInstanceName() + message);
}

//==================================================================================================

const juce::String PluginContainerAudioProcessor::getName() const
{
    return "PluginPendulum(Synth)";
}

void PluginContainerAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // A load on the message thread prepares its plugin and commits it under the same lock, so
    // each plugin ends up prepared with the host's latest rate and block size.
    const juce::ScopedLock lock(slotLock);

    preparedSampleRate = sampleRate;
    preparedBlockSize = samplesPerBlock;
    // A bounce begins with a prepare: its crash queries count from its first block.
    offlineRestart.store(true, std::memory_order_release);
    paceRestart.store(true, std::memory_order_release);
    blockSampleRate.store(sampleRate, std::memory_order_release);

    // No block plays the standby while the slots are prepared; its buffer gets the new size.
    stopHotStandby();
    {
        const juce::ScopedLock audioLock(getCallbackLock());
        standbyOutput.setSize(2, samplesPerBlock, false, true, false);
        switchFade.setSampleRate(sampleRate);
    }

    for (int slot = 0; slot < numSlots; ++slot)
        if (slots[(size_t) slot].loader != nullptr)
            prepareSlot(slot, sampleRate, samplesPerBlock);

    updateHotStandby();

    // A plugin may report another latency at another rate or block size.
    alignLatencies();
}

void PluginContainerAudioProcessor::prepareSlot(int slot, double sampleRate, int samplesPerBlock)
{
    auto* instance = getPluginInstance(slot);

    logLine(":prepareToPlay (" + juce::String(slot) + "), " + juce::String(sampleRate) + ", "
            + juce::String(samplesPerBlock));

    if (auto* playHead = getPlayHead())
        instance->setPlayHead(playHead);

    // A plugin that is prepared already (loaded before the host's first prepare, or prepared
    // again without a release in between) is released first: many plugins compute what depends
    // on the rate and block size only when they are started.
    if (slots[(size_t) slot].prepared)
        instance->releaseResources();

    // Only the rate and block size are handed on: asking a hosted plugin for the container's own
    // channel layout would make JUCE reconfigure the plugin's buses. It keeps its own channels.
    instance->setRateAndBufferSizeDetails(sampleRate, samplesPerBlock);
    instance->prepareToPlay(sampleRate, samplesPerBlock);
    slots[(size_t) slot].prepared = true;

    auto& aux = slots[(size_t) slot].auxBuffer;
    auto& direct = slots[(size_t) slot].directPath;
    if (aux != nullptr || direct != nullptr)
    {
        // The host should not process while it prepares, but the wrapper does not enforce it: the
        // buffers are reallocated under the callback lock, which every block holds.
        const juce::ScopedLock audioLock(getCallbackLock());
        if (aux != nullptr)
            aux->setSize(auxChannelsFor(*instance), samplesPerBlock, false, true, false);
        if (direct != nullptr)
            direct->prepare(sampleRate, samplesPerBlock);
    }
}

void PluginContainerAudioProcessor::releaseResources()
{
    const juce::ScopedLock lock(slotLock);
    stopHotStandby();

    for (int slot = 0; slot < numSlots; ++slot)
    {
        if (auto* instance = getPluginInstance(slot))
        {
            logLine(":releaseResources (" + juce::String(slot) + "), ");
            instance->releaseResources();
            slots[(size_t) slot].prepared = false;
        }
    }
}

void PluginContainerAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    blocksPlayed.fetch_add(1, std::memory_order_relaxed);
    // In real time, helpers are waited for only within a share of the block period from here (see
    // CallbackBudget). The slots this block plays are its own until it returns (see SlotRenderOwnership).
    callbackBudget.begin(buffer.getNumSamples(), blockSampleRate.load(std::memory_order_relaxed));
    const pendulum::container::SlotRenderOwnership::BlockScope ownedSlots(renderOwnership);
    auto active = (size_t) activePluginIndex.load(std::memory_order_acquire);

    // An active slot whose plugin is being replaced is left alone until the new one is complete.
    const bool handedOver = slots[active].handOver.load(std::memory_order_acquire);

    // Offline (declared, or a render found running well ahead of the wall clock), the rendering
    // thread asks the active plugin whether it crashed, by the audio rendered, and may switch
    // before the block is played.
    std::int64_t renderedBefore = 0;
    if (!blockRendersOffline(buffer.getNumSamples(), renderedBefore))
        renderingOffline = false;
    else if (!handedOver)
        active = probeWhileRendering(active, buffer.getNumSamples(), renderedBefore);

    // The hot standby, if there is one that can play: it gets the same events, in a copy of its
    // own (a plugin played through the framework may rewrite the buffer it is given).
    const int hot = hotStandbySlot.load(std::memory_order_acquire);
    const bool playStandby = hot >= 0 && (size_t) hot != active && slots[(size_t) hot].loader != nullptr
                          && !slots[(size_t) hot].crashed.load(std::memory_order_acquire)
                          && renderOwnership.claimForBlock((size_t) hot);
    if (playStandby)
        eventsForSlot((size_t) hot, midiMessages, standbyMidi, true);

    // The message thread may still be playing the slot a failover of an earlier block made active
    // (the fade of a switch away from it): it is silent until the message thread is done.
    if (slots[active].loader == nullptr || handedOver || !renderOwnership.claimForBlock(active))
    {
        // Silence for an empty slot or one being replaced. The events still go into the tracker
        // (the next plugin to play starts from the stream's state) and to the hot standby, which
        // must hold every note it will sound when a switch makes it active.
        midiState.process(midiMessages);
        const auto numSamples = buffer.getNumSamples();
        const auto numChannels = juce::jmin(getTotalNumOutputChannels(), buffer.getNumChannels());
        for (int channel = 0; channel < numChannels; ++channel)
            buffer.clear(channel, 0, numSamples);
        if (playStandby)
        {
            standbyOutput.setSize(standbyOutput.getNumChannels(), numSamples, false, false, true);
            standbyOutput.clear();
            renderSlot((size_t) hot, standbyOutput, standbyMidi, callbackBudget.standbyDeadline());
        }
        return;
    }

    // The first block a plugin plays after a switch (or after its load into the active slot)
    // starts with what the stream has left standing: controllers, program, bend, pressure and the
    // notes still held, at sample 0 before the block's own events. The state is the tracker's as
    // of the previous block; this block's events then go to the tracker as to every block.
    auto* midi = &eventsForSlot(active, midiMessages, catchUpMidi, false);
    midiState.process(midiMessages);
    if (midi != &midiMessages)
        midiMessages.clear(); // its events went on in the catch-up buffer, as a plugin leaves it

    // The hot standby is played and thrown away: only its voices matter, and the fade of a switch
    // back to it. A slot in a helper process plays there while this thread plays the other one:
    // both are handed to their helpers first and collected afterwards, each within its share of
    // the callback (see CallbackBudget): the standby within its small slice, the slot heard until
    // its own deadline, which leaves the rest of the budget for a failover.
    bool standbyStarted = false, activeStarted = false;
    if (playStandby)
    {
        standbyOutput.setSize(standbyOutput.getNumChannels(), buffer.getNumSamples(), false, false, true);
        standbyOutput.clear();
        standbyStarted = startSlot((size_t) hot, standbyOutput, standbyMidi);
        activeStarted = startSlot(active, buffer, *midi);
        if (!standbyStarted)
            renderSlot((size_t) hot, standbyOutput, standbyMidi, callbackBudget.standbyDeadline());
    }

    const bool healthy = activeStarted ? finishSlot(active, buffer, *midi, callbackBudget.activeDeadline())
                                       : renderSlot(active, buffer, *midi, callbackBudget.activeDeadline());
    // A slot in a helper process that failed in this block, or a plugin whose output failed the
    // health check: the other slot plays it.
    auto* isolatedActive = slots[active].isolatedInstance;
    const bool activeFailed = !healthy || (isolatedActive != nullptr && isolatedActive->getConnection().failed());

    // A standby whose output is heard after all (the slot heard failed) is waited for until the end
    // of the budget; otherwise only within its slice, which has mostly gone by now.
    if (standbyStarted)
        finishSlot((size_t) hot, standbyOutput, standbyMidi,
                   activeFailed ? callbackBudget.end() : callbackBudget.standbyDeadline());

    if (activeFailed)
        failOverInBlock(active, buffer, playStandby ? &standbyOutput : nullptr);

    // The block of a switch by hand fades the plugin switched away from out: with a hot standby
    // from what it played just now, otherwise from what the switch rendered of it beforehand.
    // Every slot's output left renderSlot clean; only a mix needs cleaning again.
    bool faded = true;
    if (hotFadePending.exchange(false, std::memory_order_acq_rel) && playStandby)
        switchFade.applyFrom(buffer, standbyOutput);
    else
        faded = switchFade.apply(buffer);

    if (faded)
        pendulum::container::sanitizeChannels(buffer, getTotalNumOutputChannels());
}

juce::MidiBuffer& PluginContainerAudioProcessor::eventsForSlot(size_t slot, juce::MidiBuffer& hostEvents,
                                                               juce::MidiBuffer& room, bool alwaysCopy) noexcept
{
    const bool catchUp = slots[slot].catchUpPending.exchange(false, std::memory_order_acq_rel);
    if (!catchUp && !alwaysCopy)
        return hostEvents;

    room.clear();
    if (catchUp)
        midiState.writeCatchUp(room, 0);

    // Only what fits the reserved room is passed on (6 bytes of the buffer's own per event).
    std::size_t used = 0;
    for (const auto metadata : room)
        used += (std::size_t) metadata.numBytes + 6;
    for (const auto metadata : hostEvents)
    {
        const auto size = (std::size_t) metadata.numBytes + 6;
        if (used + size > catchUpCapacityBytes)
        {
            catchUpDropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        used += size;
        room.addEvent(metadata.data, metadata.numBytes, metadata.samplePosition);
    }
    return room;
}

bool PluginContainerAudioProcessor::renderSlot(size_t slot, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                               std::chrono::steady_clock::time_point deadline) noexcept
{
    auto* instance = slots[slot].loader->getPluginInstance();
    auto& target = slotTarget(slot, buffer);

    // A hosted VST2 plugin plays through its own entry points, one in a helper process through its
    // connection; any other instance through the framework's call.
    if (auto* direct = slots[slot].directPath.get())
    {
        direct->process(target, midi, getPlayHead());
    }
    else
    {
        if (auto* playHead = getPlayHead())
            instance->setPlayHead(playHead);
        if (auto* isolated = slots[slot].isolatedInstance)
        {
            isolated->setOffline(isNonRealtime());
            isolated->setBlockDeadline(deadline);
        }
        instance->processBlock(target, midi);
    }
    return finishRender(slot, buffer, target);
}

bool PluginContainerAudioProcessor::startSlot(size_t slot, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    auto* isolated = slots[slot].isolatedInstance;
    if (isolated == nullptr || slots[slot].directPath != nullptr)
        return false;
    if (auto* playHead = getPlayHead())
        isolated->setPlayHead(playHead);
    isolated->setOffline(isNonRealtime());
    return isolated->startBlock(slotTarget(slot, buffer), midi);
}

bool PluginContainerAudioProcessor::finishSlot(size_t slot, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                               std::chrono::steady_clock::time_point deadline) noexcept
{
    auto& target = slots[slot].auxBuffer != nullptr ? *slots[slot].auxBuffer : buffer;
    slots[slot].isolatedInstance->finishBlock(target, midi, deadline);
    return finishRender(slot, buffer, target);
}

juce::AudioBuffer<float>& PluginContainerAudioProcessor::slotTarget(size_t slot, juce::AudioBuffer<float>& buffer) noexcept
{
    auto& aux = slots[slot].auxBuffer;
    if (aux == nullptr)
        return buffer;

    // A plugin with more outputs than the container writes into its own wider buffer; only its
    // first two channels are exchanged with the host.
    const auto numSamples = buffer.getNumSamples();
    const auto exchanged = juce::jmin(2, buffer.getNumChannels(), aux->getNumChannels());

    // Nothing of the last block is kept: the host's two channels are copied in below and the
    // plugin writes all of its outputs. Keeping the content would make the framework allocate
    // a new block whenever a block is longer than the one before, even within the prepared size.
    aux->setSize(aux->getNumChannels(), numSamples, false, false, true);

    for (int channel = 0; channel < exchanged; ++channel)
        aux->copyFrom(channel, 0, buffer, channel, 0, numSamples);
    return *aux;
}

bool PluginContainerAudioProcessor::finishRender(size_t slot, juce::AudioBuffer<float>& buffer,
                                                 juce::AudioBuffer<float>& target) noexcept
{
    if (&target == &buffer)
    {
        // A plugin with fewer outputs than the container leaves the rest of the buffer as it was.
        auto* instance = slots[slot].loader->getPluginInstance();
        for (int channel = instance->getTotalNumOutputChannels(); channel < buffer.getNumChannels(); ++channel)
            buffer.clear(channel, 0, buffer.getNumSamples());
    }
    else
    {
        const auto exchanged = juce::jmin(2, buffer.getNumChannels(), target.getNumChannels());
        for (int channel = 0; channel < exchanged; ++channel)
            buffer.copyFrom(channel, 0, target, channel, 0, buffer.getNumSamples());
    }

    // Judged as the plugin gave it: the sanitizer below would hide what is not finite.
    const bool healthy = !outputHealthOption.load(std::memory_order_relaxed) || outputIsHealthy(slot, buffer);

    // Held back by the difference to the container's latency, so that both slots come out in step.
    if (auto* delay = slots[slot].outputDelay.get())
        delay->process(buffer);

    pendulum::container::sanitizeChannels(buffer, getTotalNumOutputChannels());
    return healthy;
}

bool PluginContainerAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainInputChannels() == 0 && layouts.inputBuses.isEmpty()
        && layouts.outputBuses.size() == 1 && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==================================================================================================

int PluginContainerAudioProcessor::auxChannelsFor(const juce::AudioPluginInstance& instance)
{
    return juce::jmax(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
}

juce::String PluginContainerAudioProcessor::channelNameFor(int channelIndex)
{
    return juce::String(channelIndex + 1);
}

const juce::String PluginContainerAudioProcessor::getInputChannelName(int channelIndex) const
{
    return channelNameFor(channelIndex);
}

const juce::String PluginContainerAudioProcessor::getOutputChannelName(int channelIndex) const
{
    return channelNameFor(channelIndex);
}

bool PluginContainerAudioProcessor::isInputChannelStereoPair(int) const
{
    return true;
}

bool PluginContainerAudioProcessor::isOutputChannelStereoPair(int) const
{
    return true;
}

int PluginContainerAudioProcessor::getNumParameters()
{
    return numHostParameters;
}

const juce::String PluginContainerAudioProcessor::getParameterName(int parameterIndex)
{
    const SlotAccessGuard::ReadScope guard(parameterGuard);

    if (auto* parameter = activeParameter(parameterIndex))
        return parameter->getName(1024);
    return {};
}

float PluginContainerAudioProcessor::getParameter(int parameterIndex)
{
    const SlotAccessGuard::ReadScope guard(parameterGuard);

    if (auto* instance = getPluginInstance(activePluginIndex.load()))
        if (auto* effect = vstEffectOf(*instance))
            return vstParameterValue(*effect, parameterIndex);

    if (auto* parameter = activeParameter(parameterIndex))
        return parameter->getValue();
    return 0.0f;
}

const juce::String PluginContainerAudioProcessor::getParameterText(int parameterIndex)
{
    const SlotAccessGuard::ReadScope guard(parameterGuard);

    if (auto* parameter = activeParameter(parameterIndex))
        return parameter->getCurrentValueAsText();
    return {};
}

void PluginContainerAudioProcessor::setParameter(int parameterIndex, float newValue)
{
    const SlotAccessGuard::ReadScope guard(parameterGuard);

    if (auto* instance = getPluginInstance(activePluginIndex.load()))
    {
        if (auto* effect = vstEffectOf(*instance))
        {
            setVstParameterValue(*effect, parameterIndex, newValue);
            return;
        }
    }

    if (auto* parameter = activeParameter(parameterIndex))
        parameter->setValue(newValue);
}

//==================================================================================================

juce::AudioProcessorEditor* PluginContainerAudioProcessor::createEditor()
{
    auto* editor = new PluginContainerAudioProcessorEditor(*this);
    editor->attachConsole(debugConsole.get());
    editor->refreshPanel();
    return editor;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

//==================================================================================================

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginContainerAudioProcessor();
}
