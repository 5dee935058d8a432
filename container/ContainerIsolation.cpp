// Slots whose plugin runs in a helper process: the option, the choice of loader and what the
// message thread does after a helper failed (the switch inside the block is the audio path's).
#include "console/ConsoleGlobals.h"
#include "container/EventWords.h"
#include "container/PluginContainerAudioProcessor.h"
#include "hosting/VSTP2PluginLoader.h"
#include "isolation/IsolatedPluginInstance.h"
#include "isolation/IsolatedPluginLoader.h"
#include "platform/ThreadScheduling.h"

#include <utility>

namespace event_words = pendulum::container::event_words;

std::unique_ptr<GenericAudioPluginLoader> PluginContainerAudioProcessor::makeLoader(int slot) const
{
    // A reload whose plugin was started in the background takes that one (see recoverPlugin).
    if (auto& started = slots[(size_t) slot].startedLoader)
        return std::move(started);

    if (separateProcesses.load())
        return std::make_unique<pendulum::isolation::IsolatedPluginLoader>();

    auto loader = std::make_unique<VSTP2PluginLoader>();
    loader->setScanWorkerPath("ScanWorker64.exe");
    return loader;
}

void PluginContainerAudioProcessor::setRunInSeparateProcesses(bool on)
{
    if (separateProcesses.exchange(on) == on)
        return;
    logLine(on ? ":plugins loaded from now on run in separate processes"
               : ":plugins loaded from now on run in this process");
    refreshEditorPanel();
}

void PluginContainerAudioProcessor::setHangLimitMs(int milliseconds)
{
    hangLimitMs = juce::jlimit(10, 60000, milliseconds);
    const juce::ScopedLock lock(slotLock);
    for (auto& s : slots)
        if (auto* isolated = s.isolatedInstance)
            isolated->getConnection().setHangLimitMs(hangLimitMs.load());
}

static_assert(PluginContainerAudioProcessor::defaultLivenessLimitMs
                  == pendulum::isolation::SlotConnection::defaultLivenessLimitMs,
              "a container's slots start with the connection's own liveness limit");

void PluginContainerAudioProcessor::setLivenessLimitMs(int milliseconds)
{
    livenessLimitMs = juce::jlimit(10, 600000, milliseconds);
    const juce::ScopedLock lock(slotLock);
    for (auto& s : slots)
        if (auto* isolated = s.isolatedInstance)
            isolated->getConnection().setLivenessLimitMs(livenessLimitMs.load());
}

bool PluginContainerAudioProcessor::isSlotIsolated(int slot) const
{
    // No lock: the panel asks while the framework holds its editor lock, which loads take after
    // the slot lock.
    return slot >= 0 && slot < numSlots && slots[(size_t) slot].isolated.load(std::memory_order_acquire);
}

juce::String PluginContainerAudioProcessor::getFailureCause(int slot) const
{
    return slots[(size_t) slot].failureCause;
}

bool PluginContainerAudioProcessor::reportIsolatedFailure(int slot)
{
    auto* instance = slots[(size_t) slot].isolatedInstance;
    if (instance == nullptr || !instance->getConnection().hasEnded() || slots[(size_t) slot].failureReported == instance)
        return false;
    slots[(size_t) slot].failureReported = instance;

    const auto cause = instance->getConnection().failureCause();
    slots[(size_t) slot].failureCause = cause;
    slots[(size_t) slot].crashed = true;

    consolePrint("Warning: plugin at index " + juce::String(slot) + " in instance with name " + getInstanceName()
                 + " seems to have crashed");
    consolePrint("Plugin at index " + juce::String(slot) + " in instance with name " + getInstanceName()
                 + ": its process ended: " + cause);

    // No block ran since (the host stopped processing, or the slot was not the active one): the
    // switch happens here.
    const int other = 1 - slot;
    if (slot == audioPath.activePluginIndex.load() && getOption(optionAutoSwitch) && getPluginInstance(other) != nullptr
        && !slots[(size_t) other].crashed.load())
        setActivePlugin(other);

    const bool playingOther = audioPath.activePluginIndex.load() != slot && getPluginInstance(other) != nullptr;
    recordEvent("slot " + slotNumber(slot) + " crashed: " + event_words::readableCause(cause)
                    + (playingOther ? "; playing slot " + slotNumber(other) : juce::String()),
                {}, SlotEvents::Kind::crash);
    refreshEditorPanel();
    return true;
}

void PluginContainerAudioProcessor::isolatedSlotFailed(int slot, const pendulum::isolation::IsolatedPluginInstance* instance)
{
    // Only the plugin the slot still holds: an unloaded or replaced one's end is old news (and a
    // watchdog tick that came first has reported it already).
    if (instance == nullptr || slots[(size_t) slot].isolatedInstance != instance || !reportIsolatedFailure(slot))
        return;

    // Brought back as the watchdog brings back any crashed slot, through the crash-loop guard,
    // unless a load or restore is in the middle of a change (the watchdog comes back to it then).
    if (!getOption(optionAutoCrashRecovery) || isBusy())
        return;

    recoverAfterCrash(slot);
}

void PluginContainerAudioProcessor::tellRealTimeRefused(int slot)
{
    if (std::exchange(realTimeRefusalTold, true))
        return;
    const auto text = "slot " + slotNumber(slot)
                    + ": the plugin's own process could not get the real-time priority the host gives its audio "
                      "thread, so it may crackle or drop out when the computer is busy. To fix this, "
                    + juce::String(pendulum::platform::realTimePriorityAdvice()) + ".";
    logLine(": " + text);
    logSessionEvent(text);
}
