// The container's saves: the slots' records for the state document (state/StateDocumentWriter.h),
// and the recovery snapshots a save keeps.
#include "console/ConsoleGlobals.h"
#include "container/PluginContainerAudioProcessor.h"
#include "crashwatch/CrashWatchDog.h"
#include "crashwatch/AudioProcessorState.h"
#include "hosting/GenericAudioPluginLoader.h"
#include "isolation/IsolatedPluginInstance.h"
#include "state/StateDocumentWriter.h"

void PluginContainerAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    {
        // A document whose restore has not finished is still the state: the host gets it back as
        // it gave it.
        const juce::ScopedLock lock(pendingStateLock);

        if (restorePending)
        {
            if (pendingState != nullptr && pendingState->size > 0)
                destData.insert(pendingState->data, pendingState->size, 0);
            return;
        }
    }

    writeStateDocument(destData);
}

const AudioProcessorState& PluginContainerAudioProcessor::captureRecoveryState(int slot)
{
    auto& loader = slots[(size_t) slot].loader;
    auto& kept = slots[(size_t) slot].recoveryState;

    // A plugin in a helper process may die or hang while it is asked: its old snapshot stays the
    // slot's until the new one is complete, and a failed capture is never kept.
    if (auto* isolated = slots[(size_t) slot].isolatedInstance)
    {
        auto fresh = std::make_shared<AudioProcessorState>();
        const bool complete = fresh->capture(*isolated);
        if (isolated->getConnection().failed())
        {
            slots[(size_t) slot].crashed = true;
            if (kept == nullptr)
                kept = identityOf(slot);
            return *kept;
        }
        if (!complete)
        {
            // The helper lives, but what it answered does not hold together: the plugin plays on,
            // and the slot is saved, and would be recovered, with the state it had before.
            logSessionEvent("slot " + slotNumber(slot) + ": its state could not be read from its process; "
                            + (kept != nullptr && kept->holdsState() ? "the state of the last save is kept"
                                                                     : "no earlier state to keep"));
            if (kept == nullptr)
                kept = identityOf(slot);
            return *kept;
        }
        fresh->setSource(loader->getPluginFile().getFullPathName(), loader->getPluginName());
        keepSnapshot(slot, std::move(fresh));
        return *kept;
    }

    // Two generations are kept (see keepSnapshot): the one before the last goes only once the
    // fresh capture shows whether it differs from the last, so a capture briefly holds three.
    auto fresh = std::make_shared<AudioProcessorState>();
    fresh->capture(*loader->getPluginInstance());
    fresh->setSource(loader->getPluginFile().getFullPathName(), loader->getPluginName());
    keepSnapshot(slot, std::move(fresh));
    return *kept;
}

void PluginContainerAudioProcessor::keepSnapshot(int slot, std::shared_ptr<AudioProcessorState> fresh)
{
    const auto s = (size_t) slot;
    auto& kept = slots[s].recoveryState;

    if (crashLoop.lastGiven(slot) != CrashLoopGuard::Snapshot::last)
    {
        // The plugin runs with an older state, or its default one, since the last snapshot was
        // followed by a crash: that snapshot goes, and the plugin's present state is the last.
        slots[s].olderState.reset();
        kept = std::move(fresh);
        crashLoop.snapshotReplaced(slot);
        return;
    }

    if (kept != nullptr && kept->hasSameStateAs(*fresh))
    {
        // Nothing changed since the last save: the generation before it stays the older one.
        kept = std::move(fresh);
        return;
    }

    if (kept != nullptr && kept->holdsState())
        slots[s].olderState = std::move(kept);
    kept = std::move(fresh);
    crashLoop.snapshotReplaced(slot);
}

void PluginContainerAudioProcessor::forgetSnapshots(int slot)
{
    slots[(size_t) slot].recoveryState.reset();
    slots[(size_t) slot].olderState.reset();
    crashLoop.reset(slot);
}

std::shared_ptr<AudioProcessorState> PluginContainerAudioProcessor::identityOf(int slot) const
{
    const auto& loader = slots[(size_t) slot].loader;
    auto identity = std::make_shared<AudioProcessorState>();

    if (loader == nullptr)
        return identity;

    identity->setSource(loader->getPluginFile().getFullPathName(), loader->getPluginName());

    // What the framework knows of the instance already: nothing here calls into the plugin.
    if (auto* instance = loader->getPluginInstance())
    {
        identity->displayName = instance->getName();
        identity->numInputs = instance->getTotalNumInputChannels();
        identity->numOutputs = instance->getTotalNumOutputChannels();
    }

    return identity;
}

PluginContainerAudioProcessor::SaveSource PluginContainerAudioProcessor::saveSourceOf(int slot) const
{
    const auto s = (size_t) slot;
    const bool kept = slots[s].recoveryState != nullptr;

    // Being reloaded, or missing on this machine: the slot is saved as it was before.
    if (slots[s].recovering || slots[s].missing)
        return kept ? SaveSource::snapshot : SaveSource::none;

    if (slots[s].loader == nullptr)
        return SaveSource::none;

    // A crashed plugin's state is not to be trusted, and asking it may never return.
    if (slots[s].crashed.load())
        return SaveSource::snapshot;

    return SaveSource::plugin;
}

void PluginContainerAudioProcessor::writeStateDocument(juce::MemoryBlock& destData)
{
    // The slots stay as they are while the document is written, whichever thread asks.
    const juce::ScopedLock lock(slotLock);
    StateDocumentRecords records;
    records.instanceName = getInstanceName();

    consolePrint(records.instanceName + ":getStateInformation");

    // What each slot is written from: a healthy plugin's state is captured once, and that capture
    // becomes the slot's recovery snapshot too; every other slot is written from what it keeps.
    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& source = records.slots[(size_t) slot];

        switch (saveSourceOf(slot))
        {
            case SaveSource::plugin:
                captureRecoveryState(slot);
                source = slots[(size_t) slot].recoveryState;
                break;
            case SaveSource::snapshot:
                source = slots[(size_t) slot].recoveryState != nullptr ? slots[(size_t) slot].recoveryState
                                                                       : identityOf(slot);
                break;
            case SaveSource::none:
                break;
        }
    }

    // The project's own choice while its active slot's plugin could not be loaded here and the
    // other slot plays in its place: opened again where the plugin is, the project plays it.
    const int projectActive = projectActiveSlot.load();
    records.activePlugin = projectActive >= 0 ? projectActive : audioPath.activePluginIndex.load();
    for (int option = 0; option < numOptions; ++option)
        records.options[(size_t) option] = getOption(option);
    records.separateProcesses = getRunInSeparateProcesses();
    records.hotStandby = isHotStandby();
    records.watchPeriodMs = getWatchPeriodMs();
    records.outputHealth = getOutputHealthCheck();
    records.notifyWhenClosed = getNotifyWhenClosed();

    StateDocumentWriter::write(records, destData);
}
