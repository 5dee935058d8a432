// The container's state document: written for the host's project by getStateInformation.
#include "console/ConsoleGlobals.h"
#include "container/PluginContainerAudioProcessor.h"
#include "crashwatch/CrashWatchDog.h"
#include "crashwatch/AudioProcessorState.h"
#include "hosting/GenericAudioPluginLoader.h"
#include "isolation/IsolatedPluginInstance.h"
#include "state/MemoryBlockBase64.h"
#include "state/ParameterValueText.h"
#include "state/XmlDocumentText.h"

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

void PluginContainerAudioProcessor::writePluginElement(XmlDocumentText& xml, int slot, const AudioProcessorState& state)
{
    const auto numParameters = state.parameterValues.size();
    const auto& block = state.stateData;

    xml.beginElement("plugin");
    xml.attribute("index", slot);
    xml.attribute("filePath", state.filePath);
    xml.attribute("numInputs", state.numInputs);
    xml.attribute("numOutputs", state.numOutputs);
    xml.attribute("name", state.displayName);
    xml.attribute("numParams", numParameters);
    if (state.programIndex != -1)
        xml.attribute("currentProgram", state.programIndex);
    xml.attribute("loadedPluginName", state.pluginName);
    xml.attribute("binDataSize", (int) block.getSize());
    xml.rawAttribute("binData", memory_block_base64::encodedLength(block.getSize()),
                     [&](char* dest) { memory_block_base64::encode(block.getData(), block.getSize(), dest); });
    consolePrint("binary data size: " + juce::String((juce::int64) block.getSize()));

    if (numParameters > 0)
    {
        xml.openChildren();
        xml.beginElement("f_parameters");

        for (int i = 0; i < numParameters; ++i)
            xml.attribute(("param" + juce::String(i)).toRawUTF8(), parameterValueText(state.parameterValues.getUnchecked(i)));

        xml.endEmptyElement();
        xml.closeElement();
    }
    else
    {
        xml.endEmptyElement();
    }
}

void PluginContainerAudioProcessor::writeStateDocument(juce::MemoryBlock& destData)
{
    // The slots stay as they are while the document is written, whichever thread asks.
    const juce::ScopedLock lock(slotLock);
    const auto name = getInstanceName();

    consolePrint(name + ":getStateInformation");

    // What each slot is written from: a healthy plugin's state is captured once, and that capture
    // becomes the slot's recovery snapshot too; every other slot is written from what it keeps.
    std::array<std::shared_ptr<const AudioProcessorState>, numSlots> sources;
    size_t expected = 4096;

    for (int slot = 0; slot < numSlots; ++slot)
    {
        switch (saveSourceOf(slot))
        {
            case SaveSource::plugin:
                captureRecoveryState(slot);
                sources[(size_t) slot] = slots[(size_t) slot].recoveryState;
                break;
            case SaveSource::snapshot:
                sources[(size_t) slot] = slots[(size_t) slot].recoveryState != nullptr ? slots[(size_t) slot].recoveryState
                                                                                   : identityOf(slot);
                break;
            case SaveSource::none:
                break;
        }

        if (const auto& source = sources[(size_t) slot])
            expected += memory_block_base64::encodedLength(source->stateData.getSize())
                      + (size_t) source->parameterValues.size() * 40;
    }

    juce::MemoryBlock document;
    const bool writeInPlace = destData.isEmpty();
    auto& target = writeInPlace ? destData : document;

    XmlDocumentText xml(target, expected);
    xml.beginElement("pluginData");
    xml.openChildren();

    xml.beginElement("main_plugin");
    // The project's own choice while its active slot's plugin could not be loaded here and the
    // other slot plays in its place: opened again where the plugin is, the project plays it.
    const int projectActive = projectActiveSlot.load();
    xml.attribute("activePlugin", projectActive >= 0 ? projectActive : audioPath.activePluginIndex.load());
    for (int option = 0; option < numOptions; ++option)
        xml.attribute(("optionB" + juce::String(option)).toRawUTF8(), getOption(option) ? 1 : 0);
    xml.attribute("instanceName", name);

    consoleBoundsRestored = false;

    if (debugConsole != nullptr)
    {
        xml.attribute("windowName", debugConsole->getTitle());
        xml.attribute("x", debugConsole->getX());
        xml.attribute("y", debugConsole->getY());
        xml.attribute("w", debugConsole->getWidth());
        xml.attribute("h", debugConsole->getHeight());
    }
    // Read by name, after the attributes read by position; written only when off (the default is
    // on), so that a document of a container with the defaults is the same as before the option
    // existed.
    if (!getRunInSeparateProcesses())
        xml.attribute("separateProcesses", 0);
    // Last, and only when on: readers that take the attributes by position, and documents
    // written without it, stay as they were.
    if (isHotStandby())
        xml.attribute("hotStandby", 1);
    if (getWatchPeriodMs() != CrashWatchDog::periodMs)
        xml.attribute("watchPeriodMs", getWatchPeriodMs());
    if (getOutputHealthCheck())
        xml.attribute("outputHealth", 1);
    if (getNotifyWhenClosed())
        xml.attribute("notifyWhenClosed", 1);
    xml.endEmptyElement();

    int children = 1;

    for (int slot = 0; slot < numSlots; ++slot)
    {
        if (const auto& source = sources[(size_t) slot])
        {
            writePluginElement(xml, slot, *source);
            ++children;
        }
    }

    xml.closeElement();
    xml.finish();
    const auto documentBytes = xml.bytesWritten();

    consolePrint(name + ":bytes: " + juce::String((juce::int64) documentBytes));
    consolePrint(name + ":ChildElements: " + juce::String(children));

    if (!writeInPlace)
        destData.insert(document.getData(), document.getSize(), 0);

    consolePrint(name + ":destData bytes: " + juce::String((juce::int64) destData.getSize()));
}
