// The pace of a render the host does not declare offline: timelines of blocks against a clock of
// the test's own (no real time passes), for renders that run ahead and for real-time play that
// must never be taken for one.
#include "crashwatch/RenderPace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using pendulum::crashwatch::RenderPace;

/** A run of blocks: each takes wallPerBlock times its own duration of wall time; gapSeconds before the first. */
struct Stretch
{
    int blocks;
    double wallPerBlock;
    double gapSeconds = 0.0;
};

struct PaceCase
{
    std::string name;
    double sampleRate;
    int blockSize;
    std::vector<Stretch> timeline;
    /** Repeat the timeline this often (a long real-time run made of a short pattern). */
    int repeats;
    /** Audio seconds by which the render must run ahead; negative: it must never run ahead. */
    double aheadBySeconds;
};

struct PaceRun
{
    bool everAhead = false;
    double firstAheadAt = -1.0; // audio seconds at the start of the first block found ahead
    double maxLead = 0.0;
};

PaceRun run(const PaceCase& c)
{
    RenderPace pace;
    PaceRun result;
    const double blockSeconds = c.blockSize / c.sampleRate;
    double wall = 1000.0; // any origin
    double audio = 0.0;
    for (int repeat = 0; repeat < c.repeats; ++repeat)
        for (const auto& stretch : c.timeline)
        {
            wall += stretch.gapSeconds;
            for (int block = 0; block < stretch.blocks; ++block)
            {
                const bool ahead = pace.block(c.blockSize, c.sampleRate, (std::int64_t) (wall * 1.0e9));
                if (ahead && !result.everAhead)
                    result.firstAheadAt = audio;
                result.everAhead = result.everAhead || ahead;
                result.maxLead = std::max(result.maxLead, pace.leadSeconds());
                wall += stretch.wallPerBlock * blockSeconds;
                audio += blockSeconds;
            }
        }
    return result;
}

/** A case reads as its name in the test log. */
void PrintTo(const PaceCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string nameOf(const ::testing::TestParamInfo<PaceCase>& info)
{
    return info.param.name;
}

class RenderPaceTimeline : public ::testing::TestWithParam<PaceCase>
{
};

// 48 kHz, 256-sample blocks: 5.33 ms each; 187.5 blocks a second.
const PaceCase paceCases[] = {
    // Real time, with the jitter of a busy machine: one block late by half its period, the next early.
    { "RealTimeWithJitter", 48000.0, 256, { { 1, 1.5 }, { 1, 0.5 } }, 60000, -1.0 },
    // Three hours of real time on a device whose clock runs 100 ppm fast against the system's.
    { "ThreeHoursOfDrift", 48000.0, 512, { { 1, 0.9999 } }, 3 * 3600 * 94, -1.0 },
    // A host that renders 0.4 s ahead at once (anticipative processing), then plays in real time.
    { "PreRendersALittleAhead", 48000.0, 256, { { 75, 0.0 }, { 20000, 1.0 } }, 1, -1.0 },
    // Every 2 s the device stalls 100 ms and the host catches up with a burst of blocks.
    { "BurstsAfterXruns", 48000.0, 256, { { 375, 1.0 }, { 1, 0.0, 0.1 }, { 18, 0.0 } }, 60, -1.0 },
    // Large blocks (8192 samples at 44.1 kHz, 0.19 s) that come two at a time, then a gap.
    { "LargeBlocksInPairs", 44100.0, 8192, { { 1, 0.0 }, { 1, 2.0 } }, 500, -1.0 },
    // A paused transport: the host stops calling for 30 s, then plays on after a 0.3 s pre-roll burst.
    { "PausedTransport", 48000.0, 256, { { 1000, 1.0 }, { 56, 0.0, 30.0 }, { 1000, 1.0 } }, 5, -1.0 },
    // Slightly faster than real time (a render throttled to 1.2 times): within the allowance.
    { "ThrottledRenderAtOnePointTwo", 48000.0, 512, { { 1, 1.0 / 1.2 } }, 20000, -1.0 },
    // Renders that run ahead: as fast as the machine goes, ten times and twice real time.
    { "AsFastAsItGoes", 48000.0, 512, { { 1, 0.0 } }, 2000, 0.52 },
    { "TenTimesRealTime", 48000.0, 512, { { 1, 0.1 } }, 2000, 0.6 },
    { "TwiceRealTime", 48000.0, 512, { { 1, 0.5 } }, 2000, 1.35 },
    // Large blocks rendered fast: four blocks of lead are wanted (0.74 s at 44.1 kHz).
    { "LargeBlocksRenderedFast", 44100.0, 8192, { { 1, 0.0 } }, 50, 0.95 },
};

TEST_P(RenderPaceTimeline, RunsAheadOnlyWhenTheRenderOutpacesTheWallClock)
{
    const auto& c = GetParam();
    const auto result = run(c);
    if (c.aheadBySeconds < 0.0)
    {
        EXPECT_FALSE(result.everAhead) << "taken for a render at " << result.firstAheadAt << " s of audio";
        EXPECT_LT(result.maxLead, RenderPace::enterLeadSeconds);
    }
    else
    {
        ASSERT_TRUE(result.everAhead);
        EXPECT_LE(result.firstAheadAt, c.aheadBySeconds);
        // Not before the threshold: a lead of 0.5 s needs at least 0.5 s of audio.
        EXPECT_GE(result.firstAheadAt, RenderPace::enterLeadSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Timelines, RenderPaceTimeline, ::testing::ValuesIn(paceCases), nameOf);

TEST(RenderPace, LeavesOnceTheBlocksComeInRealTimeAgainWithoutToggling)
{
    RenderPace pace;
    const double rate = 48000.0;
    const int blockSize = 512;
    const double blockSeconds = blockSize / rate;
    double wall = 0.0;
    int changes = 0;
    bool last = false;
    double leftAfter = -1.0; // real-time seconds after the render until it was left
    auto step = [&](double wallPerBlock) {
        const bool ahead = pace.block(blockSize, rate, (std::int64_t) (wall * 1.0e9));
        changes += ahead != last ? 1 : 0;
        last = ahead;
        wall += wallPerBlock * blockSeconds;
        return ahead;
    };

    // A ten-second render at ten times real time, then two minutes of real time.
    for (int block = 0; block < 938; ++block)
        step(0.1);
    EXPECT_TRUE(pace.runsAhead());
    EXPECT_DOUBLE_EQ(pace.leadSeconds(), RenderPace::capSeconds);
    for (int block = 0; block < 11250; ++block)
        if (!step(1.0) && leftAfter < 0.0)
            leftAfter = block * blockSeconds;

    EXPECT_EQ(changes, 2) << "in once, out once";
    EXPECT_GT(leftAfter, 5.0);
    EXPECT_LT(leftAfter, 8.0); // (2 s - 0.1 s) drained at a quarter of the wall clock: 7.6 s

    // A gap in which the host does not call drains the lead at once.
    for (int block = 0; block < 938; ++block)
        step(0.0);
    ASSERT_TRUE(pace.runsAhead());
    wall += 10.0;
    EXPECT_FALSE(step(1.0));
}

TEST(RenderPace, CountsTheRunFromTheBlockAtWhichItsLeadWasLastZero)
{
    RenderPace pace;
    double wall = 0.0;
    // Real time first (the lead stays zero), then as fast as it goes.
    for (int block = 0; block < 100; ++block, wall += 0.01)
        pace.block(480, 48000.0, (std::int64_t) (wall * 1.0e9));
    int fastBlocks = 0;
    while (!pace.block(480, 48000.0, (std::int64_t) (wall * 1.0e9)))
        ++fastBlocks;
    // The first fast block still started with no lead: the run counts from it.
    EXPECT_EQ(pace.samplesBeforeBlock(), (std::int64_t) fastBlocks * 480);
    EXPECT_GE(fastBlocks * 0.01, RenderPace::enterLeadSeconds - 0.011);

    // A reset starts afresh.
    pace.reset();
    EXPECT_FALSE(pace.runsAhead());
    EXPECT_EQ(pace.leadSeconds(), 0.0);
    EXPECT_FALSE(pace.block(480, 48000.0, (std::int64_t) (wall * 1.0e9)));
}

TEST(RenderPace, NonsenseRatesAndBlocksSayNothingAboutThePace)
{
    RenderPace pace;
    for (int block = 0; block < 1000; ++block)
    {
        EXPECT_FALSE(pace.block(-512, 48000.0, 0));
        EXPECT_FALSE(pace.block(512, 0.0, 0));
        EXPECT_FALSE(pace.block(512, std::numeric_limits<double>::quiet_NaN(), 0));
        EXPECT_FALSE(pace.block(512, 1.0e300, 0));
    }
    EXPECT_EQ(pace.leadSeconds(), 0.0);
}
} // namespace
