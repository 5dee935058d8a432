#pragma once

#include <cstdint>

namespace pendulum::crashwatch
{
/**
    Tells a render that runs well ahead of the wall clock (an export, a bounce, a freeze) from one
    played in real time, for hosts that render faster than real time without saying so (they answer
    the process-level query with "not supported" or "real time"). The crash watch then goes by the
    rendered audio, as it does when the host declares offline rendering: a watch on the wall clock
    would tick once or never while a whole song is rendered.

    The measure is the lead: how far the rendered audio is ahead of the wall clock, built up block
    by block and never below zero (time in which nothing was rendered is not credited to the render
    later). At the start of each block:

        lead = clamp(lead + previous block's duration - allowance * wall time since its start, 0, cap)

    The allowance (1.25) means a render has to run faster than 1.25 times real time to build a lead
    at all, and a lead drains at a quarter of the wall clock once the blocks come in real time again.

    The render runs ahead once the lead reaches max(0.5 s, 4 blocks), and plays in real time again
    once it has fallen to 0.1 s (hysteresis: a lead about the threshold does not toggle the mode).
    A render at 10 times real time is found after about 0.57 s of audio, one at 2 times after about
    1.3 s; the cap (2 s) bounds the real time it takes to notice that the render is over: 7.6 s of
    real-time blocks, or at once when the host stops calling (a gap drains the lead).

    False alarms considered, all of them a bounded lead below the threshold:
    - A host that renders a little ahead of playback (anticipative processing, a second buffer):
      its lead is that buffer, a few hundred milliseconds at most, and drains while it plays.
    - A burst of blocks after an xrun (the host catches up with the device): the stall before it
      drains the lead to zero first, and the burst itself is the device's buffer, tens of
      milliseconds; large blocks (8192 samples, 0.19 s at 44.1 kHz) two at a time stay below
      four blocks.
    - A paused transport: the host either goes on calling in real time (no lead) or stops calling
      (the gap drains the lead).
    - Clock drift between the audio device and the system clock (up to about 100 ppm): far inside
      the allowance, so hours of real-time play build no lead.

    Threads: one thread, the audio thread, calls everything; the time is handed in (a monotonic
    clock read, which neither blocks nor allocates), so a test drives it with any timeline. No
    allocation, no lock, no system call.
*/
class RenderPace
{
public:
    static constexpr double allowance = 1.25;
    static constexpr double enterLeadSeconds = 0.5;
    static constexpr int enterLeadBlocks = 4;
    static constexpr double leaveLeadSeconds = 0.1;
    static constexpr double capSeconds = 2.0;

    /** Starts afresh: no lead, not ahead (a prepare, or blocks the host declared offline). */
    void reset() noexcept;

    /**
        One block of numSamples at sampleRate begins at nowNanos (a monotonic clock, nanoseconds).
        Returns whether the render runs ahead of the wall clock from this block on.
    */
    bool block(int numSamples, double sampleRate, std::int64_t nowNanos) noexcept;

    bool runsAhead() const noexcept { return ahead; }
    /** The lead at the start of the last block, in seconds. */
    double leadSeconds() const noexcept { return lead; }
    /**
        The samples rendered since the lead was last zero, before the last block: where the last
        block lies in the render that runs ahead (the crash watch counts its periods from there).
    */
    std::int64_t samplesBeforeBlock() const noexcept { return runSamples - lastBlockSamples; }

private:
    bool started = false;
    bool ahead = false;
    double lead = 0.0;
    double lastBlockSeconds = 0.0;
    std::int64_t lastBlockNanos = 0;
    std::int64_t runSamples = 0;
    std::int64_t lastBlockSamples = 0;
};
} // namespace pendulum::crashwatch
