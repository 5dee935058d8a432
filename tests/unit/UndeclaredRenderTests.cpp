// A host that renders without declaring offline rendering (its process level says real time): the
// container measures the render's pace against a clock of the test's own and, once the render runs
// well ahead of it, asks the active slot the crash query by the rendered audio. The watchdog's
// timer is stopped: whatever switches does so on the rendering thread.
#include "LateFault.h"
#include "container/PluginContainerAudioProcessor.h"
#include "crashwatch/CrashWatchDog.h"
#include "support/FixtureFiles.h"
#include "support/InProcessContainer.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using Processor = PluginContainerAudioProcessor;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBlocks = 200; // 2.13 s; OneSecondCrashSynth fails from block 94 (48128 samples)
constexpr int periodMs = 100;  // 4800 samples

std::atomic<std::int64_t> testNanos { 0 };
std::int64_t testClock() noexcept
{
    return testNanos.load();
}

struct UndeclaredCase
{
    std::string name;
    double wallPerBlock; // wall time each block takes, in block periods
    int switchBlock;     // the block from which slot 2 plays; -1: none on the rendering thread
};

class UndeclaredRender : public ::testing::TestWithParam<UndeclaredCase>
{
};

/** A case reads as its name in the test log. */
void PrintTo(const UndeclaredCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string nameOf(const ::testing::TestParamInfo<UndeclaredCase>& info)
{
    return info.param.name;
}

const UndeclaredCase undeclaredCases[] = {
    // Real time, block after block at its period: never taken for a render.
    { "PacedInRealTime", 1.0, -1 },
    // A little faster than real time but within the allowance, as a host that runs slightly ahead.
    { "SlightlyAhead", 0.85, -1 },
    // Five times real time: runs ahead from block 63 (a lead of 0.5 s), the crash found by the
    // query due at 48000 samples, the first block the synth fails in.
    { "FiveTimesRealTime", 0.2, 94 },
    // As fast as it goes: the same block, whatever the speed.
    { "AsFastAsItGoes", 0.0, 94 },
};

TEST_P(UndeclaredRender, TheRenderingThreadSwitchesWhereTheAudioSaysOnlyWhenTheRenderRunsAhead)
{
    const auto& c = GetParam();
    DialogScript script;
    auto project = std::make_unique<InProcessContainer>();
    project->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
    project->setRenderClock(testClock);
    project->prepareToPlay(rate, blockSize);
    project->setWatchPeriodMs(periodMs);
    {
        StdoutCapture quiet;
        ASSERT_TRUE(project->loadPlugin(0, FixtureFiles::path("OneSecondCrashSynth"), {}));
        ASSERT_TRUE(project->loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
    }
    ASSERT_NE(watchdog, nullptr);
    watchdog->stopTimer();
    ASSERT_FALSE(project->isNonRealtime());

    const auto blockNanos = (std::int64_t) std::llround(blockSize / rate * 1.0e9 * c.wallPerBlock);
    int switchBlock = -1;
    int aheadFrom = -1;
    std::vector<float> peaks;
    juce::AudioBuffer<float> buffer(2, blockSize);
    for (int block = 0; block < numBlocks; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 69, (juce::uint8) 110), 0);
        processLikeWrapper(*project, buffer, midi);
        testNanos += blockNanos;
        peaks.push_back(buffer.getMagnitude(0, 0, blockSize));
        if (switchBlock < 0 && project->getActivePluginIndex() == 1)
            switchBlock = block;
        if (aheadFrom < 0 && project->rendersAheadOfWallClock())
            aheadFrom = block;
    }

    EXPECT_EQ(switchBlock, c.switchBlock);
    if (c.switchBlock < 0)
    {
        EXPECT_EQ(aheadFrom, -1);
        EXPECT_FALSE(project->isPluginCrashed(0)) << "nobody asked on the rendering thread";
        return;
    }
    EXPECT_GE(aheadFrom, 47);
    EXPECT_LT(aheadFrom, c.switchBlock);
    // No gap: the crashed synth played up to its last good block, slot 2 from the next one on.
    for (int block = 0; block < numBlocks; ++block)
        EXPECT_GT(peaks[(size_t) block], 0.1f) << "block " << block;
    EXPECT_TRUE(project->isPluginCrashed(0));
}

INSTANTIATE_TEST_SUITE_P(Paces, UndeclaredRender, ::testing::ValuesIn(undeclaredCases), nameOf);
} // namespace
