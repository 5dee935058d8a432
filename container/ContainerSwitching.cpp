// Switching the container's slots, and what goes with a change of a slot: its loader exchanged
// under the callback lock, the hot standby, the latencies, the panel, the switch's note release
// and fade, the plugin's editor. Message thread (a prepare's hot standby and latencies: the
// host's, under slotLock).
#include "container/LoadDialogs.h"
#include "container/EventWords.h"
#include "container/PluginContainerAudioProcessor.h"
#include "container/ProgramChangeWatch.h"
#include "hosting/HostedEditorWindow.h"
#include "console/ConsoleGlobals.h"
#include "crashwatch/AudioProcessorState.h"
#include "crashwatch/CrashWatchDog.h"
#include "hosting/DirectVst2Processor.h"
#include "hosting/EffectHandle.h"
#include "hosting/FileFromPath.h"
#include "hosting/MyHostAudioProcessorEditor.h"
#include "platform/EditorWindow.h"
#include "hosting/PluginCallTracker.h"
#include "container/DeferredSlotWork.h"
#include "container/SampleSanitizer.h"
#include "hosting/VSTP2PluginLoader.h"
#include "isolation/IsolatedPluginInstance.h"
#include "isolation/IsolatedPluginLoader.h"
#include "ui/PluginContainerAudioProcessorEditor.h"

std::unique_ptr<GenericAudioPluginLoader> PluginContainerAudioProcessor::exchangeLoader(
    int slot, std::unique_ptr<GenericAudioPluginLoader> loader)
{
    // The guard first, then the callback lock (as setActiveIndex takes them): a block may play the
    // inactive slot when the active one fails in it, so no block sees the slot half changed.
    const SlotAccessGuard::WriteScope guard(parameterGuard);
    // A hot standby's plugin is taken out of the audio thread's reach before its slot changes.
    if (audioPath.hotStandbySlot.load() == slot)
        stopHotStandby();
    const juce::ScopedLock audioLock(getCallbackLock());
    std::swap(slots[(size_t) slot].loader, loader);
    auto* instance = slots[(size_t) slot].loader != nullptr ? slots[(size_t) slot].loader->getPluginInstance() : nullptr;
    slots[(size_t) slot].isolatedInstance = dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(instance);
    slots[(size_t) slot].isolated.store(slots[(size_t) slot].isolatedInstance != nullptr, std::memory_order_release);
    // A failure found in a block of the old plugin and not told yet goes with it; the new one's
    // output is judged afresh.
    slots[(size_t) slot].blockFailure.store(BlockFailure::none, std::memory_order_release);
    slots[(size_t) slot].healthRestart.store(true, std::memory_order_release);
    // A new instance may sit where the old one was: its failure must not pass for the old one's,
    // already told.
    slots[(size_t) slot].failureReported = nullptr;
    // The watch moves on while the old instance still exists.
    if (programWatch != nullptr)
        programWatch->watch(slot, slots[(size_t) slot].loader != nullptr ? slots[(size_t) slot].loader->getPluginInstance()
                                                                         : nullptr);
    return loader;
}

void PluginContainerAudioProcessor::stopHotStandby()
{
    const juce::ScopedLock audioLock(getCallbackLock());
    audioPath.hotStandbySlot.store(-1, std::memory_order_release);
    audioPath.hotFadePending.store(false, std::memory_order_release);
}

void PluginContainerAudioProcessor::setHotStandby(bool on)
{
    if (hotStandbyOption.exchange(on) == on)
        return;
    logLine(juce::String(":hot standby ") + (on ? "on" : "off"));
    updateHotStandby();
    refreshEditorPanel();
}

void PluginContainerAudioProcessor::setWatchPeriodMs(int milliseconds)
{
    const int period = juce::jlimit(CrashWatchDog::minPeriodMs, CrashWatchDog::periodMs, milliseconds);
    if (audioPath.watchPeriodMs.exchange(period) == period)
        return;
    logLine(":crash watch every " + juce::String(period) + " ms");
    CrashWatchDog::watchPeriodChanged();
    refreshEditorPanel();
}

void PluginContainerAudioProcessor::updateHotStandby()
{
    if (tearingDown)
        return;

    const juce::ScopedLock lock(slotLock);
    const int standby = 1 - audioPath.activePluginIndex.load();
    const auto s = (size_t) standby;
    const bool playable = hotStandbyOption.load() && slots[s].loader != nullptr && slots[s].prepared
                       && !slots[s].crashed.load() && !slots[s].recovering && !slotsShareOneEffect();
    const int wanted = playable ? standby : -1;
    const int current = audioPath.hotStandbySlot.load();

    if (wanted == current)
        return;

    MidiStateTracker held;
    {
        const juce::ScopedLock audioLock(getCallbackLock());
        held = audioPath.midiState;
        audioPath.hotStandbySlot.store(wanted, std::memory_order_release);
        // A plugin that starts playing along starts from the stream's state.
        if (wanted >= 0)
            slots[(size_t) wanted].catchUpPending.store(true, std::memory_order_release);
    }

    // A plugin that stops playing along keeps no note (it is inactive: the release plays nothing
    // for the active slot).
    if (current >= 0 && current != wanted && current != audioPath.activePluginIndex.load())
    {
        if (auto* instance = getPluginInstance(current);
            instance != nullptr && !slots[(size_t) current].crashed.load() && !plugin_calls::inProgress(vstEffectOf(*instance))
            && audioPath.renderOwnership.claim((size_t) current))
        {
            // Unless a block's failover has made it the active slot since.
            if (current != audioPath.activePluginIndex.load())
            {
                releaseHeldNotes(current, held);
                instance->reset();
            }
            audioPath.renderOwnership.release((size_t) current);
        }
    }
}

int PluginContainerAudioProcessor::setActiveIndex(int slot, SwitchMoment* moment, bool fadeFromHotStandby)
{
    // The guard first: waiting for the parameter calls in flight (a hosted plugin's call may take
    // long) must not hold the callback lock, or the audio thread would wait with it. Then the
    // callback lock lets a block that is still playing the old slot finish, so nothing that block
    // uses can be taken away by a later change of the slot it was playing. No path takes the two
    // the other way round: processBlock never takes the guard.
    const SlotAccessGuard::WriteScope guard(parameterGuard);
    const juce::ScopedLock audioLock(getCallbackLock());
    if (moment != nullptr)
    {
        moment->held = audioPath.midiState;
        moment->blocksPlayed = audioPath.blocksPlayed.load(std::memory_order_acquire);
    }
    // The slot's first block starts with the stream's state (see processBlock).
    const int previous = audioPath.activePluginIndex.exchange(slot, std::memory_order_acq_rel);
    if (previous != slot)
    {
        // A fade of an earlier switch still running ends here; this switch may render its own.
        audioPath.switchFade.cancel();
        audioPath.hotFadePending.store(false, std::memory_order_release);

        if (audioPath.hotStandbySlot.load() == slot)
        {
            // The hot standby has played every block: it holds the notes, and its delay is in
            // step. The slot switched away from plays along from now on, unless it crashed.
            const auto p = (size_t) previous;
            const bool keepsPlaying = slots[p].loader != nullptr && !slots[p].crashed.load();
            audioPath.hotStandbySlot.store(keepsPlaying ? previous : -1, std::memory_order_release);
            // The next block fades the old plugin out from what it plays along in that block.
            audioPath.hotFadePending.store(keepsPlaying && fadeFromHotStandby, std::memory_order_release);
        }
        else
        {
            slots[(size_t) slot].catchUpPending.store(true, std::memory_order_release);
            // What the slot's delay still holds is from its last turn as the active slot.
            if (auto& delay = slots[(size_t) slot].outputDelay)
                delay->clear();
        }
    }
    return previous;
}

void PluginContainerAudioProcessor::alignLatencies()
{
    if (latencyHolds > 0 || tearingDown)
        return;

    const juce::ScopedLock lock(slotLock);

    // The latency of each slot that plays or is kept for the project (missing, being reloaded).
    std::array<std::optional<int>, numSlots> latencies;
    int reported = 0;
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto s = (size_t) slot;
        if (auto* instance = getPluginInstance(slot))
            slots[s].latency = juce::jmax(0, instance->getLatencySamples());
        else if (!slots[s].missing && !slots[s].recovering)
            slots[s].latency = 0;

        if (getPluginInstance(slot) != nullptr || slots[s].missing || slots[s].recovering)
        {
            latencies[s] = slots[s].latency;
            reported = juce::jmax(reported, slots[s].latency);
        }
    }

    // New delay lines are made here, outside the callback lock; only the exchange is under it.
    std::array<std::unique_ptr<pendulum::container::OutputDelay>, numSlots> replacements;
    std::array<bool, numSlots> replace {};
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto s = (size_t) slot;
        const auto& current = slots[s].outputDelay;
        if (getPluginInstance(slot) == nullptr)
        {
            replace[s] = current != nullptr;
            continue;
        }
        const int wanted = reported - *latencies[s];
        if (current == nullptr || current->getDelaySamples() != wanted)
        {
            replacements[s] = std::make_unique<pendulum::container::OutputDelay>(getTotalNumOutputChannels(), wanted);
            replace[s] = true;
        }
    }

    if (replace[0] || replace[1])
    {
        const juce::ScopedLock audioLock(getCallbackLock());
        for (size_t s = 0; s < (size_t) numSlots; ++s)
            if (replace[s])
                std::swap(slots[s].outputDelay, replacements[s]);
    }
    replacements = {}; // the lines taken out go here, outside the callback lock

    if (reported == getLatencySamples())
        return;

    logLine(":latency " + juce::String(reported) + " samples");

    // The wrapper reports the new initial delay and the changed inputs and outputs; the display
    // update is asked for as well, so that hosts re-read the delay at once.
    setLatencySamples(reported);
    updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));
}

PluginContainerAudioProcessor::LatencyHold::LatencyHold(PluginContainerAudioProcessor& c) : container(&c)
{
    ++c.latencyHolds;
}

PluginContainerAudioProcessor::LatencyHold::~LatencyHold()
{
    if (auto* c = container.get())
        if (--c->latencyHolds == 0)
            c->alignLatencies();
}

void PluginContainerAudioProcessor::refreshEditorPanel()
{
    // A VST3 host caches the parameters' titles: it is told when the titles it would read changed.
    if ((wrapperType == wrapperType_VST3 || wrapperType == wrapperType_LV2)
        && parameterNotice.namesChanged([this] {
               juce::StringArray titles;
               for (int i = 0; i < numHostParameters; ++i)
                   titles.add(getParameterName(i));
               return titles;
           }()))
        updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));

    if (panelRefreshHolds.load() > 0)
        return;

    if (auto* editor = dynamic_cast<PluginContainerAudioProcessorEditor*>(getActiveEditor()))
        editor->refreshPanel();
}

void PluginContainerAudioProcessor::programsChangedInPlugin(int slot)
{
    if (panelRefreshHolds.load() > 0)
        return;

    // The list is refilled (names may have changed with a bank), then the selection follows.
    if (auto* editor = dynamic_cast<PluginContainerAudioProcessorEditor*>(getActiveEditor()))
        editor->refreshProgramChooser(slot);

    refreshEditorPanel();
}

void PluginContainerAudioProcessor::releaseHeldNotes(int slot, const MidiStateTracker& held)
{
    // Under slotLock: a prepare from the host's thread does not resize the slot's buffers meanwhile.
    const juce::ScopedLock lock(slotLock);
    auto* instance = getPluginInstance(slot);

    if (instance == nullptr || slot == audioPath.activePluginIndex.load() || slots[(size_t) slot].crashed.load()
        || !slots[(size_t) slot].prepared)
        return;

    // Two slots on one effect (a shell plugin loaded twice): the "old" plugin is the one playing.
    if (auto* other = getPluginInstance(1 - slot); other != nullptr && vstEffectOf(*instance) != nullptr
                                                   && vstEffectOf(*instance) == vstEffectOf(*other))
        return;

    juce::MidiBuffer midi;
    midi.ensureSize(MidiStateTracker::maxCatchUpBytes);
    held.writeRelease(midi, 0);

    // Short, within every prepared size; the plugin's own channel count; the output is dropped.
    constexpr int releaseBlockSamples = 32;
    juce::AudioBuffer<float> scratch(juce::jmax(1, auxChannelsFor(*instance)),
                                     juce::jmin(releaseBlockSamples, startBlockSize()));
    scratch.clear();

    // Under the callback lock: a block may play this slot when the active one fails in it.
    const juce::ScopedLock audioLock(getCallbackLock());
    if (auto* direct = slots[(size_t) slot].directPath.get())
        direct->process(scratch, midi, nullptr);
    else
        instance->processBlock(scratch, midi);
}

void PluginContainerAudioProcessor::renderFadeOut(int slot, std::uint32_t blocksAtSwitch)
{
    // Under slotLock: a prepare or a latency change does not replace the slot's buffers meanwhile.
    const juce::ScopedLock lock(slotLock);
    auto* instance = getPluginInstance(slot);

    if (instance == nullptr || slot == audioPath.activePluginIndex.load() || slots[(size_t) slot].crashed.load()
        || !slots[(size_t) slot].prepared || slotsShareOneEffect())
        return;

    // The plugin's next 5 ms as the next blocks would have had them: no new events, the notes it
    // holds sounding on. Played in pieces no longer than the prepared block size, into a buffer of
    // the plugin's own channel count; its first two channels (or its one, the other silent) are
    // the material, through the slot's own output delay so that it stays aligned.
    const int length = pendulum::container::SwitchCrossfade::lengthAt(startSampleRate());
    auto material = audioPath.switchFade.materialOf(length);
    material.clear();

    const int piece = juce::jmin(length, startBlockSize());
    juce::AudioBuffer<float> scratch(juce::jmax(1, auxChannelsFor(*instance)), piece);
    juce::MidiBuffer noEvents;
    const int exchanged = juce::jmin(material.getNumChannels(), instance->getTotalNumOutputChannels());

    for (int start = 0; start < length; start += piece)
    {
        const int count = juce::jmin(piece, length - start);
        scratch.setSize(scratch.getNumChannels(), count, false, false, true);
        scratch.clear();
        if (auto* direct = slots[(size_t) slot].directPath.get())
            direct->process(scratch, noEvents, nullptr);
        else
            instance->processBlock(scratch, noEvents);
        for (int channel = 0; channel < exchanged; ++channel)
            material.copyFrom(channel, start, scratch, channel, 0, count);
    }

    if (auto* delay = slots[(size_t) slot].outputDelay.get())
        delay->process(material);
    pendulum::container::sanitizeChannels(material, material.getNumChannels());

    // Too late once the new plugin has played a block: its start would be heard twice.
    const juce::ScopedLock audioLock(getCallbackLock());
    if (audioPath.blocksPlayed.load(std::memory_order_acquire) == blocksAtSwitch && audioPath.activePluginIndex.load() != slot)
        audioPath.switchFade.arm(length);
}

bool PluginContainerAudioProcessor::setActivePlugin(int slot)
{
    juce::AudioPluginInstance* previous = nullptr;
    int from = 0;
    SwitchMoment moment;
    bool toHotStandby = false;

    {
        const juce::ScopedLock lock(slotLock);

        logLine(":changing active plugin to index " + juce::String(slot));

        if (slot == audioPath.activePluginIndex.load() && slots[(size_t) slot].loader != nullptr)
        {
            projectActiveSlot.store(-1); // chosen now: saves write the slot that plays
            return true;
        }

        if (slots[(size_t) slot].loader == nullptr)
        {
            logLine(":no plugin available at index " + juce::String(slot));
            return false;
        }

        // The switch is one step under the callback lock, between two blocks; processing is not
        // suspended for it, so no block of the host's (and none of its MIDI) is lost to it. The
        // standby goes live first. Nothing here calls into the plugin switched away from: a
        // crashed plugin may hang or hold its own lock, and the output must not wait for it.
        // The latency stays: both slots are aligned to the same one.
        toHotStandby = audioPath.hotStandbySlot.load() == slot;
        from = setActiveIndex(slot, &moment, true);
        projectActiveSlot.store(-1); // any switch decides anew what the project plays

        // A block may have switched to the slot meanwhile: a helper process that failed in it
        // hands the block to the other slot there and then. The switch is done already.
        if (from == slot)
        {
            if (isSuspended())
                suspendProcessing(false);
            return true;
        }

        logLine(":successfully changed active plugin to index " + juce::String(slot));
        events.switched(from, slot, slots[(size_t) from].crashed);

        // A container left suspended by an unload of its active slot plays again from here.
        if (isSuspended())
            suspendProcessing(false);

        // The plugin switched away from keeps playing along as the hot standby: nothing to end.
        if (!slots[(size_t) from].crashed && !toHotStandby)
            previous = getPluginInstance(from);
    }

    refreshEditorPanel();

    // The plugin switched away from no longer gets the host's blocks, so it would keep every note
    // and pedal it holds (and sound them again when switched back in). Once the new one plays, it
    // gets one block of its own on this thread with note-offs, pedals up and all-notes-off, and is
    // then reset (its voices and tails cleared). Never when it has crashed: it may hang.
    // Processing goes on meanwhile, and a block whose slot fails plays this one at once: the slot
    // is taken for this thread first (see SlotRenderOwnership), and left alone while a block has
    // it; a block that finds it taken plays silence for it instead.
    if (previous != nullptr && !plugin_calls::inProgress(vstEffectOf(*previous))
        && audioPath.renderOwnership.claim((size_t) from))
    {
        renderFadeOut(from, moment.blocksPlayed);
        // A failover may have made it the active slot meanwhile: its notes then play on.
        if (audioPath.activePluginIndex.load() != from)
        {
            releaseHeldNotes(from, moment.held);
            previous->reset();
        }
        audioPath.renderOwnership.release((size_t) from);
    }

    // With the option on, the slot switched away from (or, after a crash, none) plays along.
    updateHotStandby();

    return true;
}

void PluginContainerAudioProcessor::openEditor(int slot)
{
    logLine(":openEditor: " + juce::String(slot));

    auto* instance = getPluginInstance(slot);

    if (instance == nullptr)
        return;

    // The window goes with the host's window that shows our panel, on its monitor; without an
    // open panel it has no owner and opens on the primary monitor.
    void* ownerWindow = nullptr;
    if (auto* editor = getActiveEditor())
        if (auto* peer = editor->getPeer())
            ownerWindow = pendulum::platform::topLevelWindowOf(peer->getNativeHandle());

    const auto title = getInstanceName() + " - slot " + slotNumber(slot) + " - " + instance->getName();
    const auto cascadeStep = cascadeSeat.index() * numSlots + slot;

    // A plugin in a helper process shows its editor in a window of the helper's, made by the same
    // rules; the owner's handle means the same in every process of the session.
    if (auto* isolated = slots[(size_t) slot].isolatedInstance)
    {
        if (!isolated->openEditor(title, ownerWindow, cascadeStep) && isolated->getConnection().failed())
            consolePrint("The editor of plugin at index " + juce::String(slot) + " could not open: its process ended.");
        return;
    }

    auto& holder = slots[(size_t) slot].editor;

    if (holder == nullptr)
        holder = std::make_unique<MyHostAudioProcessorEditor>();

    holder->showEditorFor(instance, title, ownerWindow, cascadeStep);
}

bool PluginContainerAudioProcessor::isEditorOpen(int slot) const
{
    const juce::ScopedLock lock(slotLock);
    if (auto* isolated = slots[(size_t) slot].isolatedInstance)
        return isolated->isEditorOpen();
    if (auto& holder = slots[(size_t) slot].editor)
        if (auto* window = holder->getEditorWindow())
            return window->isEditorOpen();
    return false;
}
