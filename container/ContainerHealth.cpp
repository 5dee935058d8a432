// Failures the container finds in the audio itself: the crash query asked on the rendering thread
// while the host renders offline (declared, or found running ahead of the wall clock), and the
// output health check. The audio path (AudioPath) switches in the block on the audio thread; here
// the message thread's side: the option, and telling them (at the watchdog's tick) before the slot
// is recovered.
#include "console/ConsoleGlobals.h"
#include "container/EventWords.h"
#include "container/PluginContainerAudioProcessor.h"
#include "crashwatch/CrashQuery.h"
#include "hosting/EffectHandle.h"
#include "hosting/GenericAudioPluginLoader.h"
#include "isolation/IsolatedPluginInstance.h"

#include <chrono>

namespace event_words = pendulum::container::event_words;

void PluginContainerAudioProcessor::setOutputHealthCheck(bool on)
{
    if (audioPath.outputHealthOption.exchange(on) == on)
        return;
    logLine(juce::String(":output health check ") + (on ? "on" : "off"));
    refreshEditorPanel();
}

bool PluginContainerAudioProcessor::isActiveSlotProbedWhileRendering() const
{
    const auto active = (size_t) audioPath.activePluginIndex.load();
    return isNonRealtime() && slots[active].loader != nullptr;
}

std::array<bool, 2> PluginContainerAudioProcessor::reportBlockFailures()
{
    std::array<bool, numSlots> failed {};

    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto s = (size_t) slot;
        const auto cause = slots[s].blockFailure.exchange(BlockFailure::none, std::memory_order_acq_rel);
        if (cause == BlockFailure::none)
            continue;
        failed[s] = true;

        juce::String what;
        if (cause == BlockFailure::crashReported)
            what = "the plugin reported a crash while rendering offline";
        else if (cause == BlockFailure::notFinite)
            what = "output not finite";
        else
            what = "output stuck for " + juce::String(slots[s].blockFailureMs.load(std::memory_order_relaxed)) + " ms";

        consolePrint("Warning: plugin at index " + juce::String(slot) + " in instance with name " + getInstanceName()
                     + " seems to have crashed");
        consolePrint("Plugin at index " + juce::String(slot) + " in instance with name " + getInstanceName() + ": "
                     + what);

        const int other = 1 - slot;
        const bool playingOther = audioPath.activePluginIndex.load() != slot && getPluginInstance(other) != nullptr;
        recordEvent("slot " + slotNumber(slot) + " crashed: " + event_words::readableCause(what)
                        + (playingOther ? "; playing slot " + slotNumber(other) : juce::String()),
                    {}, SlotEvents::Kind::crash);
    }

    if (failed[0] || failed[1])
        refreshEditorPanel();
    return failed;
}
