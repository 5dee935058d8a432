#include "crashwatch/RenderPace.h"

#include <algorithm>

namespace pendulum::crashwatch
{
void RenderPace::reset() noexcept
{
    *this = RenderPace();
}

bool RenderPace::block(int numSamples, double sampleRate, std::int64_t nowNanos) noexcept
{
    // A rate the host never gave, or a block of nothing, says nothing about the pace.
    const auto samples = std::max(0, numSamples);
    const double seconds = sampleRate > 0.0 && sampleRate < 1.0e7 ? samples / sampleRate : 0.0;

    if (started)
    {
        // A clock that went backwards (it should not) counts as no time.
        const double wall = std::max<std::int64_t>(0, nowNanos - lastBlockNanos) * 1.0e-9;
        lead = std::clamp(lead + lastBlockSeconds - allowance * wall, 0.0, capSeconds);
    }
    started = true;

    // The render that runs ahead is counted from the block at which the lead was last zero.
    if (lead <= 0.0)
        runSamples = 0;

    const double enter = std::max(enterLeadSeconds, enterLeadBlocks * seconds);
    if (!ahead && lead >= enter)
        ahead = true;
    else if (ahead && lead <= leaveLeadSeconds)
        ahead = false;

    lastBlockNanos = nowNanos;
    lastBlockSeconds = seconds;
    lastBlockSamples = samples;
    runSamples += samples;
    return ahead;
}
} // namespace pendulum::crashwatch
