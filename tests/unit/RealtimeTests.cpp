// processBlock allocates nothing on the audio thread (checked with an allocation counter).
#include "container/PluginContainerAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ContainerTestAccess.h"
#include "support/CrashSupport.h"
#include "support/FakeInstrument.h"
#include "support/FixtureFiles.h"
#include "support/InProcessContainer.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"

#include "HugeStateChunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
constexpr int preparedBlock = 256;

class Realtime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ScopedAllocationCount::isAvailable())
            GTEST_SKIP() << "allocations are not counted in sanitizer builds";
    }
};

std::size_t allocationsOfOneBlock(PluginContainerAudioProcessor& container, int numSamples)
{
    juce::AudioBuffer<float> buffer(2, numSamples);
    juce::MidiBuffer midi;
    midi.ensureSize(64);
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);

    ScopedAllocationCount counter;
    container.processBlock(buffer, midi);
    return counter.allocations();
}

TEST_F(Realtime, EmptyActiveSlotAllocatesNothing)
{
    InProcessContainer container;
    container.prepareToPlay(48000.0, preparedBlock);
    EXPECT_EQ(allocationsOfOneBlock(container, preparedBlock), 0u);
}

TEST_F(Realtime, TwoOutputPluginAllocatesNothing)
{
    InProcessContainer container;
    PluginContainerTestAccess::install(container, 0, std::make_unique<FakeInstrument>(1, 2, 0));
    container.prepareToPlay(48000.0, preparedBlock);
    EXPECT_EQ(allocationsOfOneBlock(container, preparedBlock), 0u);
}

// Real VST2 plugins through JUCE's hosting: after a first block (JUCE sizes its event list for the
// notes it sees), blocks with the same traffic allocate nothing, with and without an auxiliary buffer.
TEST_F(Realtime, HostedPluginsAllocateNothingOnceRunning)
{
    for (const bool outputHealth : { false, true })
        for (const bool hotStandby : { false, true })
            for (const auto* name : { "PlainSynth", "WideSynth", "MonoSynth" })
            {
                SCOPED_TRACE(hotStandby ? "the same plugin as the hot standby" : "alone");
                SCOPED_TRACE(outputHealth ? "output health checked" : "output health not checked");
                DialogScript script;
                InProcessContainer container;
                container.setLoadDialogs(std::make_unique<ScriptedLoadDialogs>(script));
                container.prepareToPlay(48000.0, preparedBlock);
                {
                    StdoutCapture quiet;
                    ASSERT_TRUE(container.loadPlugin(0, FixtureFiles::path(name), {})) << name;
                    if (hotStandby)
                    {
                        ASSERT_TRUE(container.loadPlugin(1, FixtureFiles::path(name), {})) << name;
                        container.setHotStandby(true);
                        ASSERT_EQ(container.getHotStandbySlot(), 1);
                    }
                    container.setOutputHealthCheck(outputHealth);
                }

                allocationsOfOneBlock(container, preparedBlock); // warm-up
                EXPECT_EQ(allocationsOfOneBlock(container, preparedBlock), 0u) << name;
                EXPECT_EQ(allocationsOfOneBlock(container, preparedBlock / 4), 0u) << name;
            }
}

TEST_F(Realtime, AuxiliaryBufferAllocatesOnlyForBlocksLongerThanPrepared)
{
    InProcessContainer container;
    PluginContainerTestAccess::install(container, 0, std::make_unique<FakeInstrument>(1, 16, 0));
    container.prepareToPlay(48000.0, preparedBlock);

    EXPECT_EQ(allocationsOfOneBlock(container, preparedBlock), 0u);
    EXPECT_EQ(allocationsOfOneBlock(container, preparedBlock / 2), 0u);
    EXPECT_GT(allocationsOfOneBlock(container, preparedBlock * 2), 0u); // the counter does see growth
}

// Hosts vary the block length from block to block: a short block followed by a longer one, still
// within the prepared size, must not cost the auxiliary buffer a new allocation either.
TEST_F(Realtime, AuxiliaryBufferAllocatesNothingWhenBlocksGrowBackWithinThePreparedSize)
{
    InProcessContainer container;
    auto instrument = std::make_unique<FakeInstrument>(1, 16, 0);
    const auto* wide = instrument.get();
    PluginContainerTestAccess::install(container, 0, std::move(instrument));
    container.prepareToPlay(48000.0, preparedBlock);

    for (int numSamples : { 1, preparedBlock - 1, 64, preparedBlock, 7, preparedBlock })
    {
        EXPECT_EQ(allocationsOfOneBlock(container, numSamples), 0u) << numSamples << " samples";
        EXPECT_EQ(wide->samplesInLastBlock(), numSamples);
    }
}
} // namespace

namespace
{
/** Waits until the condition holds or the (generous) time is up; the condition's last value. */
template <typename Condition>
bool waitFor(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::milliseconds(30000))
{
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return condition();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

/**
    A real audio thread plays 64-sample blocks, a note in every block, while the watchdog's tick on
    this (the message) thread finds the active plugin crashed and switches. The audio thread plays
    the blocks this thread lets it play: one block is let go as the tick starts, to run while the
    tick does (it may be silent: the switch is made between two blocks), and the next one only
    once the tick has returned. Counted from the block in which the tick started, at most that one
    block is silent before the other plugin sounds, however long the tick takes: every block that
    plays the slot switched to sounds, and no block allocates.
*/
TEST_F(Realtime, AnAutomaticSwitchCostsAtMostOneSilentBlockAndNoAllocation)
{
    constexpr int blockSize = 64;
    DialogScript script;
    InProcessContainer container;
    container.setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
    container.prepareToPlay(48000.0, blockSize);
    {
        StdoutCapture quiet;
        ASSERT_TRUE(container.loadPlugin(0, FixtureFiles::path("CrashPlainSynth"), {}));
        ASSERT_TRUE(container.loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
    }
    watchdog->stopTimer(); // the tick is run below, at a known moment

    constexpr int maxBlocks = 256;
    std::vector<float> peaks((size_t) maxBlocks, -1.0f);
    std::vector<int> playedSlot((size_t) maxBlocks, -1);
    std::atomic<int> allowed { 0 }; // how many blocks the audio thread may have played
    std::atomic<int> blocks { 0 };  // how many it has played
    std::atomic<bool> stop { false };
    std::atomic<std::size_t> allocations { 0 };

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize(256);
        for (int n = 0; n < maxBlocks; ++n)
        {
            while (allowed.load() <= n && !stop.load())
                std::this_thread::yield();
            if (stop.load())
                break;
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(1, 69, (juce::uint8) 100), 0);
            {
                // The slot the block plays, read where a switch cannot come in between.
                const juce::ScopedLock lock(container.getCallbackLock());
                playedSlot[(size_t) n] = container.getActivePluginIndex();
                ScopedAllocationCount counter;
                processLikeWrapper(container, buffer, midi);
                if (n > 8) // the first blocks settle the hosting's buffers
                    allocations += counter.allocations();
            }
            peaks[(size_t) n] = buffer.getMagnitude(0, 0, blockSize);
            blocks.store(n + 1);
        }
    });

    const auto play = [&](int count) {
        allowed += count;
        const int target = allowed.load();
        return waitFor([&] { return blocks.load() >= target; });
    };

    const bool playedBefore = play(20);
    makeCrash(container, 0); // from here on slot 0 plays silence and answers the query with 1
    const bool playedCrashed = play(5);

    const int tickBlock = blocks.load();
    allowed += 1; // plays while the tick runs, or before or after it: the audio thread's own pace
    tickWatchdog();
    const bool playedAfter = play(20);
    stop = true;
    audio.join();

    ASSERT_TRUE(playedBefore && playedCrashed && playedAfter) << "the audio thread stopped after " << blocks.load();
    ASSERT_EQ(container.getActivePluginIndex(), 1);
    ASSERT_EQ(blocks.load(), tickBlock + 21);
    int silentAfterTick = 0;
    int firstAudible = -1;
    for (int n = tickBlock; n < blocks.load(); ++n)
    {
        if (peaks[(size_t) n] > 0.01f)
        {
            firstAudible = n;
            break;
        }
        ++silentAfterTick;
    }
    EXPECT_NE(firstAudible, -1);
    EXPECT_LE(silentAfterTick, 1);
    // The one silent block is the crashed plugin's: every block of the other slot sounds, the
    // first one included, whether it ran during the tick or after it.
    for (int n = tickBlock; n < blocks.load(); ++n)
        if (playedSlot[(size_t) n] == 1)
            EXPECT_GT(peaks[(size_t) n], 0.01f) << "block " << n << " played the slot switched to";
    EXPECT_EQ(playedSlot[(size_t) tickBlock + 1], 1) << "the block after the tick played the crashed slot";
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_GT(peaks[10], 0.01f);                     // slot 0 played before its crash
    EXPECT_LE(peaks[(size_t) tickBlock - 1], 0.01f); // and was silent once crashed
}
} // namespace

namespace
{
using Clock = std::chrono::steady_clock;

Vst2::VstIntPtr askHugeState(PluginContainerAudioProcessor& container, Vst2::VstInt32 index, Vst2::VstIntPtr value)
{
    auto* effect = vstEffectOf(*container.getPluginInstance(0));
    return effect->dispatcher(effect, Vst2::effVendorSpecific, index, value, nullptr, 0.0f);
}

/**
    A save of a plugin with a 64 MiB state runs on another thread while the audio thread plays at a
    real-time pace and is automated in every block, a parameter set and read back. The plugin holds
    the save inside its state call (where the framework holds its instance lock and the container
    the slots) until the audio thread has played many more blocks: a block that waited for anything
    the save holds would never end, and the blocks would stop at the hold. The block lengths during
    the save are printed, for the record only: on a loaded machine they say more about the machine.
*/
TEST(RealtimeBlocking, AutomatedBlocksWaitForNothingWhileA64MiBStateIsSaved)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int blockSize = 1024; // the checkers make every block several times slower
#else
    constexpr int blockSize = 256;
#endif
    constexpr double sampleRate = 48000.0;
    constexpr int blocksDuringTheHold = 32;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(blockSize / sampleRate));

    DialogScript script;
    InProcessContainer container;
    container.setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
    container.prepareToPlay(sampleRate, blockSize);
    {
        StdoutCapture quiet;
        ASSERT_TRUE(container.loadPlugin(0, FixtureFiles::path("HugeStateSynth"), {}));
    }
    watchdog->stopTimer(); // nothing but the save and the audio
    ASSERT_EQ(askHugeState(container, pendulum::fixtures::huge_state::kHoldSaveIndex, 1), 1);

    struct Block
    {
        Clock::time_point start, end;
    };
    constexpr int maxBlocks = 1 << 15;
    std::vector<Block> timings((size_t) maxBlocks);
    std::atomic<int> blocks { 0 };
    std::atomic<bool> stop { false };
    std::atomic<int> wrongValues { 0 };

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize(256);
        auto deadline = Clock::now();
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
        for (int n = 0; !stop.load() && n < maxBlocks; ++n)
        {
            deadline += period;
            std::this_thread::sleep_until(deadline);
            if (Clock::now() > deadline + period)
                deadline = Clock::now(); // late by more than a block (scheduling): a new schedule

            const auto started = Clock::now();
            const float level = 0.25f + 0.5f * (float) (n % 2);
            container.setParameter(0, level);
            if (container.getParameter(0) != level)
                ++wrongValues;
            midi.clear();
            if (n % 16 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 90), 0);
            processLikeWrapper(container, buffer, midi);
            timings[(size_t) n] = { started, Clock::now() };
            blocks.store(n + 1);
        }
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    });

    const auto blocksFrom = [&](int count) {
        const auto target = blocks.load() + count;
        return [&blocks, target] { return blocks.load() >= target; };
    };

    ASSERT_TRUE(waitFor(blocksFrom(10))) << "the audio thread did not start";
    juce::MemoryBlock saved;
    const auto saveStart = Clock::now();
    std::thread save([&] { container.getStateInformation(saved); });

    // The save waits in the plugin, holding what it holds, while the audio thread plays on.
    const bool saveHeld = waitFor([&] {
        return askHugeState(container, pendulum::fixtures::huge_state::kSaveHeldQueryIndex, 0) == 1;
    });
    const int blocksBeforeTheHold = blocks.load();
    const bool playedDuringTheHold = saveHeld && waitFor(blocksFrom(blocksDuringTheHold));
    const int blocksAtTheRelease = blocks.load();
    const bool stillHeld = askHugeState(container, pendulum::fixtures::huge_state::kSaveHeldQueryIndex, 0) == 1;

    askHugeState(container, pendulum::fixtures::huge_state::kHoldSaveIndex, 0); // lets the save go
    save.join();
    const auto saveEnd = Clock::now();
    const bool playedAfter = waitFor(blocksFrom(10));
    stop = true;
    audio.join();

    ASSERT_TRUE(saveHeld) << "the save never reached the plugin's state call";
    EXPECT_TRUE(stillHeld) << "the save left the plugin before the audio thread had played on";
    EXPECT_TRUE(playedDuringTheHold) << "the audio thread waited for the save: "
                                     << blocksAtTheRelease - blocksBeforeTheHold << " blocks while it was held";
    EXPECT_TRUE(playedAfter);
    EXPECT_GT(saved.getSize(), (size_t) 64 * 1024 * 1024); // the whole state went into the document
    EXPECT_EQ(wrongValues.load(), 0);

    int overlapping = 0;
    auto worst = Clock::duration::zero();
    for (int n = 0; n < blocks.load(); ++n)
    {
        const auto& block = timings[(size_t) n];
        if (block.end < saveStart || block.start > saveEnd)
            continue;
        ++overlapping;
        worst = std::max(worst, block.end - block.start);
    }
    const auto toMs = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("save %.0f ms, %d blocks during it, longest block %.3f ms of a %.3f ms period (for the record)\n",
                toMs(saveEnd - saveStart), overlapping, toMs(worst), toMs(period));
}
} // namespace
