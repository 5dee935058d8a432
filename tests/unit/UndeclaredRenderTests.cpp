// A host that renders without declaring offline rendering (its process level says real time): the
// container measures the render's pace against a clock of the test's own and, once the render runs
// well ahead of it, asks the active slot the crash query by the rendered audio. The watchdog's
// timer is stopped: whatever switches does so on the rendering thread. The same renders with both
// slots in helper processes, whose blocks keep their real-time deadlines in such a render.
#include "LateFault.h"
#include "container/PluginContainerAudioProcessor.h"
#include "crashwatch/CrashWatchDog.h"
#include "isolation/HelperWaitObserver.h"
#include "support/FixtureFiles.h"
#include "support/HelperSupport.h"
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
// A plugin in a helper renders only the blocks it is sent: on a busy machine its late blocks move
// its crash later into the render (a render as fast as it goes skips hundreds of blocks while one
// answer is late), so an isolated render goes on until the switch (up to this).
constexpr int maxIsolatedBlocks = 50000;
constexpr int periodMs = 100;  // 4800 samples
constexpr int periodBlocks = 10; // a watch period in blocks, rounded up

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
    bool isolated = false; // both slots in helper processes
};

class UndeclaredRender : public ::testing::TestWithParam<UndeclaredCase>
{
protected:
    static void SetUpTestSuite() { test_support::useHelper(PENDULUM_SLOT_HOST_PATH); }
};

/**
    Which blocks a helper did not answer in time: the block it was late in, and each block after it
    played silent while its answer was still out. Those are the real-time rules at work (a loaded
    machine decides how many there are); every other block is judged by what it sounds like.
*/
class LateBlocks : public pendulum::isolation::HelperWaitObserver
{
public:
    LateBlocks() { late.reserve(maxIsolatedBlocks + 1); }

    void callbackBegan(Clock::time_point start, Clock::duration period) noexcept override
    {
        if (late.size() < late.capacity())
            late.push_back(false);
        budgetEnd = start + period / 2;
    }
    void waited(const Wait& wait) noexcept override
    {
        if (!wait.answered && !late.empty())
            late.back() = true;
        // Every wait, the crash query's included, ends by the callback's budget (half its period).
        if (wait.deadline > budgetEnd)
            ++pastBudget;
        ++waits;
    }
    void looked(const void*, bool answered) noexcept override
    {
        if (!answered && !late.empty())
            late.back() = true;
        if (!answered)
            ++waits; // the block's turn with its helper: a look at the answer still out
    }

    bool wasLate(int block) const { return (size_t) block < late.size() && late[(size_t) block]; }
    int lateBefore(int block) const
    {
        int count = 0;
        for (int b = 0; b < block; ++b)
            count += wasLate(b) ? 1 : 0;
        return count;
    }

    int waitsPastBudget() const { return pastBudget; }
    /** The waits for a helper, and the looks at a late one that found its answer still out. */
    int waitCount() const { return waits; }

private:
    std::vector<bool> late;
    Clock::time_point budgetEnd {};
    int pastBudget = 0, waits = 0;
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
    // The plugins in helper processes, the crash reported by the plugin in its helper: the same
    // block, the query asked through the block channel within the callback's budget. A block the
    // helper answered late moves the switch by at most that block (see the test).
    { "IsolatedFiveTimesRealTime", 0.2, 94, true },
    { "IsolatedAsFastAsItGoes", 0.0, 94, true },
    { "IsolatedPacedInRealTime", 1.0, -1, true },
};

TEST_P(UndeclaredRender, TheRenderingThreadSwitchesWhereTheAudioSaysOnlyWhenTheRenderRunsAhead)
{
    const auto& c = GetParam();
    DialogScript script;
    std::unique_ptr<Processor> project;
    if (c.isolated)
        project = std::make_unique<Processor>();
    else
        project = std::make_unique<InProcessContainer>();
    project->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
    project->setRenderClock(testClock);
    project->prepareToPlay(rate, blockSize);
    project->setWatchPeriodMs(periodMs);
    {
        StdoutCapture quiet;
        project->setRunInSeparateProcesses(c.isolated);
        ASSERT_TRUE(project->loadPlugin(0, FixtureFiles::path("OneSecondCrashSynth"), {}));
        ASSERT_TRUE(project->loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
    }
    ASSERT_EQ(project->isSlotIsolated(0), c.isolated);
    ASSERT_EQ(project->isSlotIsolated(1), c.isolated);
    ASSERT_NE(watchdog, nullptr);
    watchdog->stopTimer();
    ASSERT_FALSE(project->isNonRealtime());

    const auto blockNanos = (std::int64_t) std::llround(blockSize / rate * 1.0e9 * c.wallPerBlock);
    int switchBlock = -1;
    int aheadFrom = -1;
    std::vector<float> peaks;
    juce::AudioBuffer<float> buffer(2, blockSize);
    LateBlocks lateBlocks;
    pendulum::isolation::HelperWaitObserver::install(&lateBlocks);
    const auto moreBlocks = [&](int block) {
        if (block < numBlocks)
            return true;
        // An isolated render that should switch runs on to a few blocks after the switch.
        return c.isolated && c.switchBlock >= 0 && block < maxIsolatedBlocks && (switchBlock < 0 || block < switchBlock + 10);
    };
    int renderedBlocks = 0;
    for (int block = 0; moreBlocks(block); ++block)
    {
        ++renderedBlocks;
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
    pendulum::isolation::HelperWaitObserver::install(nullptr);
    const bool crashed = project->isPluginCrashed(0);
    {
        StdoutCapture quiet;
        project.reset();
    }

    if (c.switchBlock < 0)
    {
        EXPECT_EQ(switchBlock, -1);
        EXPECT_EQ(aheadFrom, -1);
        EXPECT_FALSE(crashed) << "nobody asked on the rendering thread";
        return;
    }
    EXPECT_GE(aheadFrom, 47);
    EXPECT_LT(aheadFrom, c.switchBlock);
    EXPECT_TRUE(crashed);
    // In rendered audio: the switch comes at the block where the synth's crash is first due to be
    // asked. A helper can be late only in real-time blocks. Each late block it had before the
    // switch moves its crash one block later into the render (the audio it did not render), or
    // the query by one block (it could not be asked while its answer was out); the crash is then
    // found at the first query due after it, at most one watch period of audio later, as any crash.
    ASSERT_GE(switchBlock, c.switchBlock);
    const int lateBeforeSwitch = lateBlocks.lateBefore(switchBlock);
    if (lateBeforeSwitch == 0)
        EXPECT_EQ(switchBlock, c.switchBlock);
    else
        EXPECT_LE(switchBlock - c.switchBlock, lateBeforeSwitch + periodBlocks)
            << "the switch came " << (switchBlock - c.switchBlock) * blockSize << " samples after the crash was due, with "
            << lateBeforeSwitch << " late blocks";
    RecordProperty("switchOffsetSamples", (switchBlock - c.switchBlock) * blockSize);
    RecordProperty("lateBlocksBeforeSwitch", lateBeforeSwitch);
    if (!c.isolated)
        EXPECT_EQ(lateBeforeSwitch, 0);
    else
        EXPECT_GT(lateBlocks.waitCount(), renderedBlocks) << "each block (and each query) waited for its helper or looked at it";
    EXPECT_EQ(lateBlocks.waitsPastBudget(), 0) << "a wait for a helper was allowed past the callback's budget";
    // No gap: the crashed synth played up to its last good block, slot 2 from the switch on;
    // only a block a helper was late in is silent.
    for (int block = 0; block < renderedBlocks; ++block)
        if ((block < c.switchBlock || block >= switchBlock) && !lateBlocks.wasLate(block))
            EXPECT_GT(peaks[(size_t) block], 0.1f) << "block " << block;
}

INSTANTIATE_TEST_SUITE_P(Paces, UndeclaredRender, ::testing::ValuesIn(undeclaredCases), nameOf);
} // namespace
