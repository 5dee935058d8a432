// A switch by hand renders the fade of the slot it leaves on the message thread while processing
// goes on; a block whose slot fails meanwhile fails over to that very slot. The slot's plugin is
// then never played by both threads at once: the block finds it taken and stays silent, or the
// message thread finds it taken and leaves the fade out. (The ThreadSanitizer lane runs this.)
#include "container/PluginContainerAudioProcessor.h"
#include "support/ContainerTestAccess.h"
#include "support/FakeInstrument.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace
{
using Processor = PluginContainerAudioProcessor;
using Clock = std::chrono::steady_clock;
constexpr int blockSize = 64;
constexpr double sampleRate = 44100.0;

/**
    Counts the threads inside its processBlock at once. Played on the message thread while held,
    it stays inside until the test lets it go (or a generous time has passed), so that blocks on
    the audio thread meet it there.
*/
class GateInstrument final : public FakeInstrument
{
public:
    GateInstrument() : FakeInstrument(1, 2, 4) {}

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        const int now = ++inside;
        int seen = mostInside.load();
        while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {}

        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            ++messageThreadBlocks;
            if (hold.load())
            {
                enteredOnMessageThread = true;
                const auto until = Clock::now() + std::chrono::seconds(5);
                while (hold.load() && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        FakeInstrument::processBlock(buffer, midi);
        --inside;
    }

    std::atomic<int> inside { 0 }, mostInside { 0 }, messageThreadBlocks { 0 };
    std::atomic<bool> hold { false }, enteredOnMessageThread { false };
};

/** Plays non-finite output: the output health check fails it in its first block. */
class NanInstrument final : public FakeInstrument
{
public:
    NanInstrument() : FakeInstrument(2, 2, 4) {}

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        FakeInstrument::processBlock(buffer, midi);
        if (failing.load())
            buffer.setSample(0, 0, std::numeric_limits<float>::quiet_NaN());
    }

    std::atomic<bool> failing { true };
};

TEST(FadeAndFailover, ABlockThatFailsOverDuringTheFadeOfASwitchNeverPlaysTheSlotTheMessageThreadPlays)
{
    Processor container;
    auto gateOwned = std::make_unique<GateInstrument>();
    auto nanOwned = std::make_unique<NanInstrument>();
    auto& gate = *gateOwned;
    PluginContainerTestAccess::install(container, 0, std::move(gateOwned));
    PluginContainerTestAccess::install(container, 1, std::move(nanOwned));
    container.prepareToPlay(sampleRate, blockSize);
    container.setOption(Processor::optionAutoSwitch, true);
    container.setOutputHealthCheck(true);
    PluginContainerTestAccess::setActive(container, 0);

    // The audio thread plays on, block after block, as a host does. Once the switch has been made,
    // it waits for the message thread to be inside the fade of slot 1's plugin before its next
    // block: that block plays slot 2, which fails, and fails over to slot 1 there and then.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> soundWhileHeld { false };
    std::atomic<bool> pauseForSwitch { false }, pausedForSwitch { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        while (!stop.load())
        {
            if (pauseForSwitch.load())
            {
                // Between two blocks while the switch is made: the next block comes only once
                // the message thread is inside the fade.
                pausedForSwitch = true;
                const auto until = Clock::now() + std::chrono::seconds(5);
                while (!gate.enteredOnMessageThread.load() && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                pauseForSwitch = false;
            }
            const bool heldBefore = gate.hold.load() && gate.enteredOnMessageThread.load();
            processLikeWrapper(container, buffer, midi);
            // While the message thread has slot 1's plugin, a block that would play it is silent.
            if (heldBefore && gate.hold.load() && container.getActivePluginIndex() == 0
                && buffer.getMagnitude(0, 0, blockSize) != 0.0f)
                soundWhileHeld = true;
            ++blocks;
            std::this_thread::yield();
        }
    });
    const auto waitForBlocks = [&](int count) {
        const auto target = blocks.load() + count;
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (blocks.load() < target && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        return blocks.load() >= target;
    };
    ASSERT_TRUE(waitForBlocks(4));

    // The switch to slot 2 renders slot 1's fade on this thread; the plugin holds it there until
    // the audio thread has played blocks meanwhile. Slot 2 fails in its first block, and the
    // block fails over to slot 1 at once.
    gate.hold = true;
    pauseForSwitch = true;
    {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!pausedForSwitch.load() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!pausedForSwitch.load())
    {
        stop = true;
        audio.join();
        FAIL() << "the audio thread did not stop between two blocks";
    }
    std::thread release([&] {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (!gate.enteredOnMessageThread.load() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        waitForBlocks(8); // failover and blocks after it, all while the message thread is inside
        gate.hold = false;
    });
    {
        StdoutCapture quiet;
        EXPECT_TRUE(container.setActivePlugin(1));
    }
    release.join();
    ASSERT_TRUE(waitForBlocks(4));
    stop = true;
    audio.join();

    ASSERT_TRUE(gate.enteredOnMessageThread.load()) << "the switch rendered the fade of the slot it left";
    EXPECT_TRUE(container.isPluginCrashed(1));
    EXPECT_EQ(container.getActivePluginIndex(), 0) << "the block failed over to slot 1";
    EXPECT_EQ(gate.mostInside.load(), 1) << "slot 1's plugin was played by two threads at once";
    EXPECT_FALSE(soundWhileHeld.load()) << "a block played slot 1 while the message thread had it";

    // Once the message thread has let it go, the block plays it again.
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    processLikeWrapper(container, buffer, midi);
    EXPECT_FLOAT_EQ(buffer.getSample(0, blockSize - 1), gate.signature(0));
}
} // namespace
