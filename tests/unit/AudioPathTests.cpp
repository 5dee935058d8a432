// The audio path on its own: two slots and a stand-in for the container, no processor and no
// wrapper. What a block plays, the hot standby, the catch-up after a switch and the switch inside
// the block in which the active slot's output fails.
#include <gtest/gtest.h>

#include "container/AudioPath.h"
#include "hosting/GenericAudioPluginLoader.h"
#include "support/ContainerTestAccess.h"
#include "support/FakeInstrument.h"

#include <cmath>
#include <limits>

namespace
{
using pendulum::container::AudioPath;
using pendulum::container::Slot;

// These also set the clock's step: 1e9 * 256 / 48000 is 5333333.33 ns, cut to 5333333 per read.
constexpr int blockSize = 256;
constexpr double sampleRate = 48000.0;

/** The container as the audio path sees it: real time, two output channels, the switch option. */
class StandInHost : public AudioPath::Host
{
public:
    juce::AudioPlayHead* blockPlayHead() const noexcept override { return nullptr; }
    bool blockRendersNonRealtime() const noexcept override { return false; }
    int blockOutputChannels() const noexcept override { return 2; }
    // Tests flip switchOn to choose between switching away from a failed slot and staying on it.
    bool switchesOnFailure() const noexcept override { return switchOn; }
    bool switchOn = true;
};

/** Plays as FakeInstrument, with a NaN in its first channel from a given block on. */
class NanFromBlock : public FakeInstrument
{
public:
    NanFromBlock(int id, int firstNanBlock) : FakeInstrument(id, 2, 0), nanFrom(firstNanBlock) {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // Read before the base class plays, so it counts earlier blocks only: with firstNanBlock
        // 1, the first block (count 0) is clean and the second (count 1) gets a NaN at sample 128
        // of channel 0.
        const bool poisoned = blocksProcessed() >= nanFrom;
        FakeInstrument::processBlock(buffer, midi);
        if (poisoned)
            buffer.setSample(0, buffer.getNumSamples() / 2, std::numeric_limits<float>::quiet_NaN());
    }

private:
    int nanFrom;
};

/** A steady clock of its own: every read is one block of audio later, so no render runs ahead. */
std::int64_t clockNow = 0;
// Each read lands exactly one block after the last, so a render of one block never seems to take
// longer or shorter than the block's own duration.
std::int64_t blockPacedClock() noexcept
{
    clockNow += (std::int64_t) (1.0e9 * blockSize / sampleRate);
    return clockNow;
}

struct AudioPathFixture : ::testing::Test
{
    std::array<Slot, 2> slots;
    StandInHost host;
    // Declared after slots and host, so both exist when the path is built from them.
    AudioPath path { slots, host };
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;

    FakeInstrument& put(int slot, std::unique_ptr<FakeInstrument> instance)
    {
        // The reference is taken before the instance is moved into the loader; it stays valid
        // while the slot's loader keeps the object.
        auto& plugin = *instance;
        plugin.prepareToPlay(sampleRate, blockSize);
        slots[(size_t) slot].loader = PluginContainerTestAccess::adoptingLoader(std::move(instance));
        slots[(size_t) slot].prepared = true;
        return plugin;
    }

    void SetUp() override
    {
        path.setRenderClock(blockPacedClock);
        path.blockSampleRate.store(sampleRate);
    }

    void play()
    {
        // The buffer is cleared first, so any sample heard came from this block; the MIDI is
        // cleared after, so events reach one block only.
        buffer.clear();
        path.process(buffer, midi);
        midi.clear();
    }
};

TEST_F(AudioPathFixture, PlaysTheActiveSlotAloneAndFollowsTheActiveIndex)
{
    auto& first = put(0, std::make_unique<FakeInstrument>(1, 2, 0));
    auto& second = put(1, std::make_unique<FakeInstrument>(2, 2, 0));

    // The path switches back to 0 as well, and in each block only the active instrument's count
    // grows by one.
    for (const int active : { 0, 1, 0 })
    {
        SCOPED_TRACE("active slot " + juce::String(active + 1).toStdString());
        path.activePluginIndex.store(active);
        const auto blocksBefore = std::array<int, 2> { first.blocksProcessed(), second.blocksProcessed() };
        play();

        auto& heard = active == 0 ? first : second;
        EXPECT_EQ(buffer.getSample(0, 0), heard.signature(0));
        EXPECT_EQ(buffer.getSample(1, blockSize - 1), heard.signature(1));
        EXPECT_EQ(first.blocksProcessed() - blocksBefore[0], active == 0 ? 1 : 0);
        EXPECT_EQ(second.blocksProcessed() - blocksBefore[1], active == 1 ? 1 : 0);
    }
}

TEST_F(AudioPathFixture, AnEmptyOrHandedOverActiveSlotIsSilentWhileTheStandbyPlaysOn)
{
    auto& standby = put(1, std::make_unique<FakeInstrument>(2, 2, 0));
    path.hotStandbySlot.store(1);

    struct Case
    {
        const char* what;
        bool loaded;
        bool handedOver;
    };
    for (const auto& c : { Case { "empty", false, false }, Case { "handed over", true, true } })
    {
        SCOPED_TRACE(c.what);
        // The second case loads slot 0 once and keeps it.
        if (c.loaded && slots[0].loader == nullptr)
            put(0, std::make_unique<FakeInstrument>(1, 2, 0));
        slots[0].handOver.store(c.handedOver);

        const auto standbyBlocks = standby.blocksProcessed();
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 3);
        // A non-zero input sample, so a silent result shows the path wrote the silence itself.
        buffer.setSample(0, 0, 0.5f);
        path.process(buffer, midi);
        midi.clear();

        EXPECT_EQ(buffer.getMagnitude(0, blockSize), 0.0f);
        EXPECT_EQ(standby.blocksProcessed(), standbyBlocks + 1);
        ASSERT_GT(standby.numReceived(), 0);
        // The standby played this block and received its note-on even though nothing of it is
        // heard.
        EXPECT_TRUE(standby.receivedEvent(standby.numReceived() - 1).message().isNoteOn());
    }
}

TEST_F(AudioPathFixture, ASwitchedToSlotStartsWithTheNotesTheStreamHolds)
{
    put(0, std::make_unique<FakeInstrument>(1, 2, 0));
    auto& second = put(1, std::make_unique<FakeInstrument>(2, 2, 0));

    // Held, never released, so the stream still holds key 64 when slot 1 takes over.
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 90), 10);
    play();
    ASSERT_EQ(second.numReceived(), 0);

    path.activePluginIndex.store(1);
    // Marks the slot for a catch-up; the path clears the flag once it has sent the held notes.
    slots[1].catchUpPending.store(true);
    play();

    EXPECT_FALSE(slots[1].catchUpPending.load());
    EXPECT_TRUE(second.isSounding(1, 64));
    ASSERT_GT(second.numReceived(), 0);
    // The held note arrives at the block's start, not at sample 10 where it was played.
    EXPECT_EQ(second.receivedEvent(0).sample, 0);
}

TEST_F(AudioPathFixture, AFailedOutputSwitchesInTheBlockWhenTheOptionSaysSo)
{
    struct Case
    {
        const char* what;
        bool switchOn;
        int activeAfter;
    };
    for (const auto& c : { Case { "switch on", true, 1 }, Case { "switch off", false, 0 } })
    {
        SCOPED_TRACE(c.what);
        // The fixture is shared by both cases, so the failure state and active index are reset and
        // fresh instruments put into both slots.
        slots[0].crashed.store(false);
        slots[0].blockFailure.store(Slot::BlockFailure::none);
        path.activePluginIndex.store(0);
        path.outputHealthOption.store(true);
        host.switchOn = c.switchOn;
        put(0, std::make_unique<NanFromBlock>(1, 1));
        auto& second = put(1, std::make_unique<FakeInstrument>(2, 2, 0));

        play(); // healthy
        EXPECT_FALSE(slots[0].crashed.load());
        play(); // not finite

        EXPECT_TRUE(slots[0].crashed.load());
        EXPECT_EQ(slots[0].blockFailure.load(), Slot::BlockFailure::notFinite);
        EXPECT_EQ(path.activePluginIndex.load(), c.activeAfter);
        // In both cases the NaN never reaches the output.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(channel, i)));
        if (c.switchOn)
        {
            // With the switch on, slot 1 plays the failed block and its signature is what the
            // block holds; with it off, slot 1 never plays and the active index stays 0.
            EXPECT_EQ(second.blocksProcessed(), 1);
            EXPECT_EQ(buffer.getSample(0, 0), second.signature(0));
        }
        else
        {
            EXPECT_EQ(second.blocksProcessed(), 0);
        }
    }
}
} // namespace
