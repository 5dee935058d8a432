// A block of no samples (some hosts flush events with one) hands its events to the slot's plugin,
// in this process or in a helper, and a helper is not counted late for it.
#include "container/PluginContainerAudioProcessor.h"
#include "isolation/IsolatedPluginInstance.h"
#include "support/FixtureFiles.h"
#include "support/HelperSupport.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace
{
using Processor = PluginContainerAudioProcessor;
using Msg = juce::MidiMessage;
constexpr int blockSize = 64;
constexpr double sampleRate = 44100.0;

struct ZeroSampleCase
{
    const char* name;
    bool isolated;    // the slots' plugins run in helper processes
    bool hotStandby;  // slot 2 holds the same plugin as the hot standby
    bool nonRealtime; // the block of no samples comes while the host renders offline
};

void PrintTo(const ZeroSampleCase& zeroCase, std::ostream* out)
{
    *out << zeroCase.name;
}

class ZeroSampleBlock : public ::testing::TestWithParam<ZeroSampleCase>
{
protected:
    static void SetUpTestSuite() { test_support::useHelper(PENDULUM_SLOT_HOST_PATH); }

    void SetUp() override
    {
        container = std::make_unique<Processor>();
        container->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
        container->prepareToPlay(sampleRate, blockSize);
        container->setRunInSeparateProcesses(GetParam().isolated);
    }

    void TearDown() override
    {
        StdoutCapture quiet;
        container.reset();
    }

    bool load(int slot)
    {
        StdoutCapture quiet;
        return container->loadPlugin(slot, FixtureFiles::path("PlainSynth"), {});
    }

    /** One block of the given length with the events at its start; the peak of channel 0. */
    float play(int numSamples, std::initializer_list<Msg> events = {})
    {
        juce::AudioBuffer<float> buffer(2, numSamples);
        juce::MidiBuffer midi;
        for (const auto& m : events)
            midi.addEvent(m, 0);
        processLikeWrapper(*container, buffer, midi);
        return numSamples > 0 ? buffer.getMagnitude(0, 0, numSamples) : 0.0f;
    }

    std::uint64_t lateBlocks(int slot) const
    {
        auto* isolated = dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(container->getPluginInstance(slot));
        return isolated != nullptr ? isolated->getConnection().lateBlocks() : 0u;
    }

    FixtureFiles files;
    DialogScript script;
    std::unique_ptr<Processor> container;
};

TEST_P(ZeroSampleBlock, HandsItsEventsToThePluginAndIsNotCountedLate)
{
    const auto& param = GetParam();
    ASSERT_TRUE(load(0));
    ASSERT_EQ(container->isSlotIsolated(0), param.isolated);
    if (param.hotStandby)
    {
        ASSERT_TRUE(load(1));
        container->setHotStandby(true);
        ASSERT_EQ(container->getHotStandbySlot(), 1);
    }

    // Blocks after a load: a helper has nothing of its own outstanding when the flush comes.
    container->setNonRealtime(true);
    EXPECT_EQ(play(blockSize), 0.0f) << "silent before any note";
    container->setNonRealtime(param.nonRealtime);

    const auto lateBefore = lateBlocks(0) + lateBlocks(1);
    play(0, { Msg::noteOn(1, 60, (juce::uint8) 100) });
    EXPECT_EQ(lateBlocks(0) + lateBlocks(1), lateBefore) << "a block of no samples has no deadline to miss";

    // What follows waits for the helper (offline), so that the verdict is the note's, not the machine's.
    container->setNonRealtime(true);
    float loudest = 0.0f;
    for (int block = 0; block < 4; ++block)
        loudest = juce::jmax(loudest, play(blockSize));
    EXPECT_GT(loudest, 0.01f) << "the note of the block of no samples sounds in the blocks after it";
    EXPECT_FALSE(container->getPluginInstance(0) == nullptr);
    EXPECT_EQ(container->getActivePluginIndex(), 0) << "no failover";

    // And its note-off ends it the same way.
    play(0, { Msg::noteOff(1, 60) });
    float last = 1.0f;
    for (int block = 0; block < 64 && last > 0.0f; ++block)
        last = play(blockSize);
    EXPECT_EQ(last, 0.0f) << "the note-off of a block of no samples ends the note";
    EXPECT_EQ(lateBlocks(0) + lateBlocks(1), lateBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, ZeroSampleBlock,
    ::testing::Values(ZeroSampleCase { "InProcess", false, false, false },
                      ZeroSampleCase { "InAHelper", true, false, false },
                      ZeroSampleCase { "InAHelperWithAHotStandbyInAHelper", true, true, false },
                      ZeroSampleCase { "InAHelperOffline", true, false, true }),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
