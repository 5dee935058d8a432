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
    programWatch = std::make_unique<ProgramChangeWatch>([this](int slot) { programsChangedInPlugin(slot); });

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
    auto* instance = getPluginInstance(audioPath.activePluginIndex.load());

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
    audioPath.offlineRestart.store(true, std::memory_order_release);
    audioPath.paceRestart.store(true, std::memory_order_release);
    audioPath.blockSampleRate.store(sampleRate, std::memory_order_release);

    // No block plays the standby while the slots are prepared; its buffer gets the new size.
    stopHotStandby();
    {
        const juce::ScopedLock audioLock(getCallbackLock());
        audioPath.standbyOutput.setSize(2, samplesPerBlock, false, true, false);
        audioPath.switchFade.setSampleRate(sampleRate);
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
    audioPath.process(buffer, midiMessages);
}

juce::AudioPlayHead* PluginContainerAudioProcessor::blockPlayHead() const noexcept
{
    return getPlayHead();
}

bool PluginContainerAudioProcessor::blockRendersNonRealtime() const noexcept
{
    return isNonRealtime();
}

int PluginContainerAudioProcessor::blockOutputChannels() const noexcept
{
    return getTotalNumOutputChannels();
}

bool PluginContainerAudioProcessor::switchesOnFailure() const noexcept
{
    return options[optionAutoSwitch].load();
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

juce::String PluginContainerAudioProcessor::getParameterID(int parameterIndex)
{
    // Fixed whatever is loaded; the same names as the parameters' attributes in the state document.
    return "param" + juce::String(parameterIndex);
}

const juce::String PluginContainerAudioProcessor::getParameterName(int parameterIndex)
{
    const SlotAccessGuard::ReadScope guard(parameterGuard);

    if (auto* parameter = activeParameter(parameterIndex))
        return parameter->getName(1024);

    // VST3 and LV2 hosts list every forwarded parameter by a name (an LV2 host only ever reads the
    // names of the plugin's description, written with no plugin loaded): one that the active
    // plugin does not have is named by its number, counted from 1.
    if ((wrapperType == wrapperType_VST3 || wrapperType == wrapperType_LV2) && parameterIndex >= 0
        && parameterIndex < numHostParameters)
        return "Parameter " + juce::String(parameterIndex + 1);
    return {};
}

float PluginContainerAudioProcessor::getParameter(int parameterIndex)
{
    const SlotAccessGuard::ReadScope guard(parameterGuard);

    if (auto* instance = getPluginInstance(audioPath.activePluginIndex.load()))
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

    if (auto* instance = getPluginInstance(audioPath.activePluginIndex.load()))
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
