// Failures the container finds in the audio itself: the crash query asked on the rendering thread
// while the host renders offline (declared, or found running ahead of the wall clock), and the
// output health check. Both switch in the block on the audio thread; the message thread tells them
// (at the watchdog's tick) and recovers the slot.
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
    if (outputHealthOption.exchange(on) == on)
        return;
    logLine(juce::String(":output health check ") + (on ? "on" : "off"));
    refreshEditorPanel();
}

bool PluginContainerAudioProcessor::isActiveSlotProbedWhileRendering() const
{
    const auto active = (size_t) activePluginIndex.load();
    return isNonRealtime() && slots[active].loader != nullptr;
}

void PluginContainerAudioProcessor::markFailedInBlock(size_t slot, BlockFailure cause, double stuckMs) noexcept
{
    // A plugin marked crashed already has been told, or will be, once: a plugin that goes on
    // failing until it is reloaded is no news at every block.
    if (slots[slot].crashed.load(std::memory_order_acquire))
        return;
    // The cause first: whoever sees the crash mark then finds the cause to tell.
    auto expected = BlockFailure::none;
    if (slots[slot].blockFailure.load(std::memory_order_acquire) == BlockFailure::none)
        slots[slot].blockFailureMs.store(juce::roundToInt(stuckMs), std::memory_order_relaxed);
    slots[slot].blockFailure.compare_exchange_strong(expected, cause, std::memory_order_acq_rel);
    slots[slot].crashed.store(true, std::memory_order_release);
}

std::int64_t PluginContainerAudioProcessor::steadyNanos() noexcept
{
    // A vDSO read on Linux, QueryPerformanceCounter on Windows: no blocking call, no allocation.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool PluginContainerAudioProcessor::blockRendersOffline(int numSamples, std::int64_t& renderedBefore) noexcept
{
    renderedBefore = 0;
    if (paceRestart.exchange(false, std::memory_order_acq_rel))
        renderPace.reset();

    if (isNonRealtime())
    {
        // Declared: the pace is measured afresh once the host plays in real time again.
        renderPace.reset();
        renderRunsAhead.store(false, std::memory_order_release);
        return true;
    }

    const bool ahead = renderPace.block(numSamples, blockSampleRate.load(std::memory_order_acquire), renderClock());
    renderRunsAhead.store(ahead, std::memory_order_release);
    if (ahead)
        renderedBefore = renderPace.samplesBeforeBlock();
    return ahead;
}

size_t PluginContainerAudioProcessor::probeWhileRendering(size_t active, int numSamples, std::int64_t renderedBefore) noexcept
{
    // A bounce counts from its first block: after a prepare, or after blocks in real time. A
    // render found running ahead counts from where it began to run ahead, its query due at once.
    if (offlineRestart.exchange(false, std::memory_order_acq_rel) || !renderingOffline)
    {
        offlineSamples = juce::jmax<std::int64_t>(0, renderedBefore);
        nextOfflineProbe = 0;
    }
    renderingOffline = true;

    const auto position = offlineSamples;
    offlineSamples += juce::jmax(0, numSamples);
    if (position < nextOfflineProbe)
        return active;

    const auto period = juce::jmax<std::int64_t>(1, juce::roundToInt(watchPeriodMs.load(std::memory_order_relaxed)
                                                                       * blockSampleRate.load(std::memory_order_acquire) / 1000.0));
    nextOfflineProbe = (position / period + 1) * period;

    auto* loader = slots[active].loader.get();
    if (loader == nullptr)
        return active;

    if (!slots[active].crashed.load(std::memory_order_acquire))
    {
        if (auto* isolated = slots[active].isolatedInstance)
        {
            // A plugin in a helper process is asked there, through the block channel. A helper
            // that fails meanwhile is found by the block itself, which then hands over.
            if (!isolated->getConnection().askCrashQuery())
                return active;
        }
        else
        {
            auto* instance = loader->getPluginInstance();
            auto* effect = instance != nullptr ? vstEffectOf(*instance) : nullptr;
            if (effect == nullptr || !crash_query::reportsCrash(*effect))
                return active;
        }
        markFailedInBlock(active, BlockFailure::crashReported, 0.0);
    }

    // Marked crashed (now, or earlier with no slot to switch to then): the other slot plays this
    // block if it can, from the stream's state before the block, then the block's own events.
    const auto other = 1 - active;
    const bool canPlay = slots[other].loader != nullptr && !slots[other].crashed.load(std::memory_order_acquire)
                      && (slots[other].isolatedInstance == nullptr || !slots[other].isolatedInstance->getConnection().failed());
    if (!options[optionAutoSwitch].load() || !canPlay)
        return active;

    activePluginIndex.store((int) other, std::memory_order_release);
    switchFade.cancel();
    hotFadePending.store(false, std::memory_order_release);
    if (hotStandbySlot.load(std::memory_order_acquire) == (int) other)
    {
        // The hot standby has every note already; it stops being played as the standby.
        slots[other].catchUpPending.store(false, std::memory_order_release);
    }
    else
    {
        slots[other].catchUpPending.store(true, std::memory_order_release);
        if (auto& delay = slots[other].outputDelay)
            delay->clear();
    }
    return other;
}

bool PluginContainerAudioProcessor::outputIsHealthy(size_t slot, const juce::AudioBuffer<float>& buffer) noexcept
{
    auto& health = slots[slot].outputHealth;
    const auto block = blocksPlayed.load(std::memory_order_relaxed);

    // Judged afresh after a block the slot did not play, or a new plugin.
    if (slots[slot].healthRestart.exchange(false, std::memory_order_acq_rel) || slots[slot].healthJudgedBlock + 1 != block)
        health.reset();
    slots[slot].healthJudgedBlock = block;

    switch (health.check(buffer, getTotalNumOutputChannels(), blockSampleRate.load(std::memory_order_relaxed)))
    {
        case pendulum::container::OutputHealth::Verdict::healthy:
            return true;
        case pendulum::container::OutputHealth::Verdict::notFinite:
            markFailedInBlock(slot, BlockFailure::notFinite, 0.0);
            return false;
        case pendulum::container::OutputHealth::Verdict::stuck:
            markFailedInBlock(slot, BlockFailure::stuck, health.stuckForMs());
            return false;
    }
    return true;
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
        const bool playingOther = activePluginIndex.load() != slot && getPluginInstance(other) != nullptr;
        recordEvent("slot " + slotNumber(slot) + " crashed: " + event_words::readableCause(what)
                        + (playingOther ? "; playing slot " + slotNumber(other) : juce::String()),
                    {}, SlotEvents::Kind::crash);
    }

    if (failed[0] || failed[1])
        refreshEditorPanel();
    return failed;
}
