// Switches and loads on the message thread while another thread keeps processing, as a host's
// audio thread does. Meant to be run under ThreadSanitizer as well (PENDULUM_TSAN).
#include "TestSize.h"
#include "container/PluginContainerAudioProcessor.h"
#include "support/FixtureFiles.h"
#include "support/InProcessContainer.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
TEST(ThreadingStress, AHotStandbyIsSwitchedToReloadedAndTurnedOffAndOnWhileAudioRuns)
{
    // The standby slot is played by the audio thread: loads into it, switches to and from it and
    // the option itself change under a running block stream.
    constexpr int blockSize = 64;
    // Every iteration switches slots; every fifth also loads into the inactive slot, every seventh
    // toggles the hot standby and every eleventh unloads the inactive slot, so i = 0 does all four
    // at once.
    constexpr int switches = 600;

    DialogScript script;
    InProcessContainer container;
    container.setLoadDialogs(std::make_unique<ScriptedLoadDialogs>(script));
    container.prepareToPlay(48000.0, blockSize);

    // Loader diagnostics from the loads and switches below are captured here rather than printed
    // into the test log.
    StdoutCapture quiet;
    const juce::String synths[] = { FixtureFiles::path("PlainSynth"), FixtureFiles::path("LatencySynth256"),
                                    FixtureFiles::path("WideSynth") };
    ASSERT_TRUE(container.loadPlugin(0, synths[0], {}));
    ASSERT_TRUE(container.loadPlugin(1, synths[1], {}));
    // The standby is on before the audio thread starts, so the first switches already meet a
    // standby slot that is being played.
    container.setHotStandby(true);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> badSamples { 0 };

    // The audio thread stands in for the host's: it processes blocks until stop is set, while the
    // loop below changes slots on this thread.
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        // Reserving the MIDI buffer once keeps the per-block addEvent calls from growing it inside
        // the loop.
        midi.ensureSize(256);
        int n = 0;
        while (!stop.load())
        {
            midi.clear();
            if (n++ % 8 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60 + n % 12, (juce::uint8) 90), 0);
            if (n % 8 == 4)
                midi.addEvent(juce::MidiMessage::noteOff(1, 60 + (n - 4) % 12), 0);
            processLikeWrapper(container, buffer, midi);
            // A sample counts as bad when it is NaN or infinite or its magnitude exceeds 4.0; both
            // channels of every block are checked.
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    if (!std::isfinite(buffer.getSample(channel, i)) || std::abs(buffer.getSample(channel, i)) > 4.0f)
                        ++badSamples;
            ++blocks;
        }
    });

    // The slot index is always 1 minus the active one, so each call switches to the slot that was
    // idle; with i = 5 the load takes synths[1], with i = 10 synths[2].
    for (int i = 0; i < switches; ++i)
    {
        ASSERT_TRUE(container.setActivePlugin(1 - container.getActivePluginIndex())) << "switch " << i;
        if (i % 5 == 0)
            ASSERT_TRUE(container.loadPlugin(1 - container.getActivePluginIndex(), synths[(i / 5) % 3], {})) << "load " << i;
        if (i % 7 == 0)
            container.setHotStandby(!container.isHotStandby());
        if (i % 11 == 0)
            container.unloadPlugin(1 - container.getActivePluginIndex(), false, true);
        // After an unload, the inactive slot is refilled at once so that the next switch still has
        // a plugin to switch to.
        if (container.getPluginInstance(1 - container.getActivePluginIndex()) == nullptr)
            ASSERT_TRUE(container.loadPlugin(1 - container.getActivePluginIndex(), synths[i % 3], {}));
    }

    // Stop is set and the thread joined before the counters are read, so the checks below see
    // every block that was processed.
    stop = true;
    audio.join();
    quiet.take();

    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(badSamples.load(), 0);
    EXPECT_FALSE(container.isSuspended());
}

TEST(ThreadingStress, SwitchesAndInactiveSlotLoadsWhileAudioRuns)
{
    constexpr int blockSize = 64;
    const int switches = pendulum::test::heavyCount(3000, 600);
    constexpr int loadEvery = 4; // one load into the inactive slot every few switches

    DialogScript script;
    InProcessContainer container;
    container.setLoadDialogs(std::make_unique<ScriptedLoadDialogs>(script));
    container.prepareToPlay(48000.0, blockSize);

    StdoutCapture quiet; // thousands of loader diagnostics
    const juce::String synths[] = { FixtureFiles::path("PlainSynth"), FixtureFiles::path("LatencySynth256"),
                                    FixtureFiles::path("WideSynth") };
    ASSERT_TRUE(container.loadPlugin(0, synths[0], {}));
    ASSERT_TRUE(container.loadPlugin(1, synths[1], {}));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> badSamples { 0 };

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize(256);
        int n = 0;
        while (!stop.load())
        {
            midi.clear();
            // A note-on starts every eighth block and no note-off follows, so notes pile up while
            // slots change underneath them.
            if (n++ % 8 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60 + n % 12, (juce::uint8) 90), 0);
            processLikeWrapper(container, buffer, midi);
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    if (!std::isfinite(buffer.getSample(channel, i)) || std::abs(buffer.getSample(channel, i)) > 4.0f)
                        ++badSamples;
            ++blocks;
        }
    });

    int loads = 0;
    for (int i = 0; i < switches; ++i)
    {
        const int target = 1 - container.getActivePluginIndex();
        ASSERT_TRUE(container.setActivePlugin(target)) << "switch " << i;

        if (i % loadEvery == 0)
        {
            // The active index is read again after the switch, so the load always targets the slot
            // just switched away from.
            const int inactive = 1 - container.getActivePluginIndex();
            // The synths rotate per load: i = 0 loads synths[0], i = 4 synths[1], i = 8 synths[2],
            // i = 12 synths[0] again.
            ASSERT_TRUE(container.loadPlugin(inactive, synths[(i / loadEvery) % 3], {})) << "load " << i;
            ++loads;
        }
    }

    stop = true;
    audio.join();
    quiet.take();

    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(badSamples.load(), 0);
    // Loads happen at i = 0, 4, …, so for 3000 switches that is 750, which is 3000 / 4.
    EXPECT_EQ(loads, switches / loadEvery);
    EXPECT_FALSE(container.isSuspended());
    // Nothing in this test unloads a slot, so both slots must still hold a plugin at the end.
    EXPECT_NE(container.getPluginInstance(0), nullptr);
    EXPECT_NE(container.getPluginInstance(1), nullptr);
}
} // namespace
