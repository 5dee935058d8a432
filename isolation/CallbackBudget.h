#pragma once

#include "isolation/HelperWaitObserver.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace pendulum::isolation
{
/**
    The real-time budget of one host callback for the waits on helper processes.

    In real time, the container waits for its helpers only within a fixed share of the block
    period, measured from the start of the host's callback: half of it (budgetShare) for both slots
    together, whatever happens in the block. The other half is the host's (its own mixing, other
    plugins, the way back to the device) and a margin for the wake-ups of a busy machine.

    Within the budget:
    - the hot standby, whose output is thrown away, is waited for only within its small slice
      (standbyShare, an eighth of the period, from the start of the callback); its block answered
      later is skipped (its note-offs are kept for its next block) instead of delaying the slot
      being heard;
    - the slot being heard is waited for until activeShare (three eighths of the period);
    - the rest, up to budgetShare, is kept for a failover: when the slot being heard fails in the
      block, the other slot plays that same block until the end of the budget (a hot standby that
      played along is then collected until the end of the budget, since its output is heard).

    A helper that missed its deadline is not waited for again until it has caught up (see
    SlotConnection): the blocks after a late one look at its answer once and play silence while it
    is still out, so a hung helper costs at most one callback its wait, until the hang limit ends it.

    Offline (the host's non-real-time mode) nothing of this applies: blocks wait for their helper
    up to the hang limit.

    A plugin played in this process runs on the audio thread for as long as it takes; the budget
    bounds the waits for helpers, which is all the container can bound.

    What the waits did with the budget can be watched (HelperWaitObserver): begin() tells it when
    each callback starts.

    Threads: one object per container, begun and read by the audio thread only. The static
    functions are for any thread.
*/
class CallbackBudget
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double budgetShare = 0.5;
    static constexpr double activeShare = 0.375;
    static constexpr double standbyShare = 0.125;

    /** The period of a block: its length at the sample rate (44.1 kHz for a rate not known). */
    static Clock::duration periodOf(int numSamples, double sampleRate) noexcept
    {
        const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
        const auto nanos = (std::int64_t) (1.0e9 * std::max(0, numSamples) / rate);
        return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanos));
    }

    /** The whole budget from now: for a block played on its own, outside a container's callback. */
    static Clock::time_point fromNow(int numSamples, double sampleRate) noexcept
    {
        return Clock::now() + share(periodOf(numSamples, sampleRate), budgetShare);
    }

    /** The callback starts: its deadlines count from now. */
    void begin(int numSamples, double sampleRate) noexcept
    {
        start = Clock::now();
        period = periodOf(numSamples, sampleRate);
        if (auto* observer = HelperWaitObserver::installed())
            observer->callbackBegan(start, period);
    }

    Clock::time_point callbackStart() const noexcept { return start; }
    Clock::duration blockPeriod() const noexcept { return period; }
    /** Until when the slot being heard is waited for. */
    Clock::time_point activeDeadline() const noexcept { return start + share(period, activeShare); }
    /** Until when the hot standby is waited for while its output is thrown away. */
    Clock::time_point standbyDeadline() const noexcept { return start + share(period, standbyShare); }
    /** The end of the budget: the last moment any wait for a helper may last in this callback. */
    Clock::time_point end() const noexcept { return start + share(period, budgetShare); }

private:
    static Clock::duration share(Clock::duration whole, double fraction) noexcept
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, Clock::period>(
            (double) whole.count() * fraction));
    }

    Clock::time_point start {};
    Clock::duration period {};
};
} // namespace pendulum::isolation
