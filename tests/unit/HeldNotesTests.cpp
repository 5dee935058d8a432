// Held notes, pedals and controllers are carried over a switch: the new active plugin gets them at
// the start of its first block, the plugin switched away from gets its notes ended.
#include "container/MidiStateTracker.h"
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

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace
{
using Processor = PluginContainerAudioProcessor;
using Msg = juce::MidiMessage;
// Shared by every test in this file, including the threaded ones that size their own buffers with
// it.
constexpr int blockSize = 64;

// Raw bytes are fed one message at a time, in order, the same way incoming MIDI data reaches the
// tracker.
void feed(MidiStateTracker& tracker, const std::vector<Msg>& messages)
{
    for (const auto& m : messages)
        tracker.handle(m.getRawData(), m.getRawDataSize());
}

//==================================================================================================
// The tracker

struct TrackerCase
{
    // Given to SCOPED_TRACE, so a failure names the case it came from.
    const char* name;
    std::vector<Msg> events;
    // Runs against the tracker only after all of the case's events have been fed.
    std::function<void(const MidiStateTracker&)> check;
};

TEST(MidiStateTracker, FollowsNotesPedalsAndControllers)
{
    const std::vector<TrackerCase> cases {
        { "note-on with velocity 0 is a note-off",
          { Msg::noteOn(1, 60, (juce::uint8) 90), Msg::noteOn(1, 64, (juce::uint8) 80), Msg::noteOn(1, 60, (juce::uint8) 0) },
          [](const MidiStateTracker& t) {
              // Velocity 0 means the key is no longer held.
              EXPECT_EQ(t.heldVelocity(1, 60), 0);
              EXPECT_EQ(t.heldVelocity(1, 64), 80);
              // Only key 64 is still down.
              EXPECT_EQ(t.numHeldNotes(), 1);
          } },
        { "note-on with velocity 0 under the sustain pedal leaves the note to the pedal",
          { Msg::controllerEvent(1, 64, 127), Msg::noteOn(1, 60, (juce::uint8) 90), Msg::noteOn(1, 60, (juce::uint8) 0) },
          [](const MidiStateTracker& t) {
              // The key is lifted (held velocity 0) but stays sustained, because CC 64 at 127 was
              // down when the velocity-0 note-on arrived.
              EXPECT_EQ(t.heldVelocity(1, 60), 0);
              EXPECT_TRUE(t.isSustained(1, 60));
          } },
        { "a key struck twice is ended by one note-off",
          { Msg::noteOn(3, 60, (juce::uint8) 90), Msg::noteOn(3, 60, (juce::uint8) 30), Msg::noteOff(3, 60) },
          [](const MidiStateTracker& t) { EXPECT_EQ(t.numSoundingNotes(), 0); } },
        { "the sustain pedal holds released keys until it goes up",
          { Msg::controllerEvent(2, 64, 127), Msg::noteOn(2, 60, (juce::uint8) 90), Msg::noteOff(2, 60),
            Msg::noteOn(2, 62, (juce::uint8) 90) },
          [](const MidiStateTracker& t) {
              EXPECT_TRUE(t.sustainDown(2));
              EXPECT_TRUE(t.isSustained(2, 60));
              // Held counts keys still down (62 only); sounding adds the key the pedal keeps (60),
              // giving 1 and 2.
              EXPECT_EQ(t.numHeldNotes(), 1);
              EXPECT_EQ(t.numSoundingNotes(), 2);
          } },
        { "sustain up ends what it held",
          { Msg::controllerEvent(2, 64, 127), Msg::noteOn(2, 60, (juce::uint8) 90), Msg::noteOff(2, 60),
            Msg::controllerEvent(2, 64, 0) },
          [](const MidiStateTracker& t) {
              EXPECT_FALSE(t.sustainDown(2));
              EXPECT_EQ(t.numSoundingNotes(), 0);
          } },
        { "all-notes-off lifts every key, the pedal keeps holding",
          { Msg::noteOn(1, 50, (juce::uint8) 90), Msg::controllerEvent(1, 64, 100), Msg::noteOn(1, 52, (juce::uint8) 90),
            Msg::noteOn(4, 70, (juce::uint8) 90), Msg::allNotesOff(1) },
          [](const MidiStateTracker& t) {
              EXPECT_EQ(t.numHeldNotes(), 1); // channel 4's key
              // Key 50 was struck before the pedal went down yet is still sustained: a pedal that
              // is down when the key is lifted holds it, whenever the key was pressed.
              EXPECT_TRUE(t.isSustained(1, 50));
              EXPECT_TRUE(t.isSustained(1, 52));
              EXPECT_EQ(t.controller(1, 123), MidiStateTracker::unset); // not replayed as a controller
          } },
        { "all-sound-off ends everything on its channel",
          { Msg::controllerEvent(1, 64, 127), Msg::noteOn(1, 50, (juce::uint8) 90), Msg::noteOff(1, 50),
            Msg::noteOn(1, 52, (juce::uint8) 90), Msg::allSoundOff(1) },
          [](const MidiStateTracker& t) { EXPECT_EQ(t.numSoundingNotes(), 0); } },
        { "reset-all-controllers resets bend, pressure, pedals and modulation, keeps volume and program",
          { Msg::controllerEvent(5, 7, 90), Msg::controllerEvent(5, 1, 40), Msg::controllerEvent(5, 64, 127),
            Msg::controllerEvent(5, 67, 127), Msg::pitchWheel(5, 12000), Msg::channelPressureChange(5, 33),
            Msg::programChange(5, 12), Msg::noteOn(5, 60, (juce::uint8) 90), Msg::noteOff(5, 60),
            Msg::controllerEvent(5, 121, 0) },
          [](const MidiStateTracker& t) {
              // Volume (CC 7) keeps its 90, while modulation (CC 1) goes back to unset, not to 0.
              EXPECT_EQ(t.controller(5, 7), 90);
              EXPECT_EQ(t.controller(5, 1), MidiStateTracker::unset);
              EXPECT_FALSE(t.sustainDown(5));
              EXPECT_FALSE(t.softDown(5));
              // Bend and pressure also return to unset rather than to a centre or zero value, so a
              // catch-up sends nothing for them.
              EXPECT_EQ(t.pitchBend(5), MidiStateTracker::unset);
              EXPECT_EQ(t.channelPressure(5), MidiStateTracker::unset);
              EXPECT_EQ(t.program(5), 12);
              // Releasing the sustain pedal through the reset ends note 60, which the pedal was
              // holding.
              EXPECT_EQ(t.numSoundingNotes(), 0);
          } },
        { "bend, pressure, program, pedals and the last controller value per channel",
          { Msg::pitchWheel(16, 1234), Msg::channelPressureChange(16, 77), Msg::programChange(16, 5),
            Msg::controllerEvent(16, 74, 10), Msg::controllerEvent(16, 74, 20), Msg::controllerEvent(16, 66, 127),
            Msg::controllerEvent(16, 67, 64) },
          [](const MidiStateTracker& t) {
              // Channel 16 covers the top channel. CC 66 and 67 are the sostenuto and soft pedals,
              // and CC 74 is sent twice so only its last value may remain.
              EXPECT_EQ(t.pitchBend(16), 1234);
              EXPECT_EQ(t.channelPressure(16), 77);
              EXPECT_EQ(t.program(16), 5);
              EXPECT_EQ(t.controller(16, 74), 20);
              EXPECT_TRUE(t.sostenutoDown(16));
              EXPECT_TRUE(t.softDown(16));
              // Nothing recorded on channel 16 may show up on channel 1.
              EXPECT_EQ(t.program(1), MidiStateTracker::unset);
              EXPECT_EQ(t.controller(1, 74), MidiStateTracker::unset);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh tracker, so no state leaks from one case into the next.
        MidiStateTracker tracker;
        feed(tracker, c.events);
        c.check(tracker);
    }
}

/**
    Everything a tracker reports, over every channel, for comparing two trackers; but data increment
    and decrement (96, 97), which a catch-up does not repeat: they would step the parameter again.
*/
std::vector<int> stateOf(const MidiStateTracker& t)
{
    // The fixed order lets two vectors be compared position by position: per channel, 128 pairs of
    // velocity and sustained flag, 126 controllers, then bend, pressure and program, which is 16 ×
    // 385 = 6160 entries.
    std::vector<int> state;
    for (int channel = 1; channel <= 16; ++channel)
    {
        for (int note = 0; note < 128; ++note)
        {
            state.push_back(t.heldVelocity(channel, note));
            state.push_back(t.isSustained(channel, note) ? 1 : 0);
        }
        for (int number = 0; number < 128; ++number)
            if (number != 96 && number != 97)
                state.push_back(t.controller(channel, number));
        state.push_back(t.pitchBend(channel));
        state.push_back(t.channelPressure(channel));
        state.push_back(t.program(channel));
    }
    return state;
}

std::vector<Msg> randomStream(unsigned seed, int length)
{
    // A fixed seed makes each stream reproducible, and SCOPED_TRACE reports the seed on failure.
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return (int) (random() % (unsigned) n); };
    std::vector<Msg> stream;
    for (int i = 0; i < length; ++i)
    {
        // Only channels 1 to 3 and notes 48 to 71 are used, so keys are struck again and lifted
        // often, and pedals overlap held notes.
        const int channel = 1 + pick(3);
        const int note = 48 + pick(24);
        // The weights out of 9: note-on 3, note-off 2, sustain up or down 1, any controller 0 to
        // 119 1, bend 1, program or pressure 1. Controllers stop below 120, so no channel mode
        // message is drawn.
        switch (pick(9))
        {
            case 0: case 1: case 2: stream.push_back(Msg::noteOn(channel, note, (juce::uint8) (1 + pick(127)))); break;
            case 3: case 4: stream.push_back(Msg::noteOff(channel, note)); break;
            // pick(2) * 127 gives either 0 or 127, fully up or fully down.
            case 5: stream.push_back(Msg::controllerEvent(channel, 64, pick(2) * 127)); break;
            case 6: stream.push_back(Msg::controllerEvent(channel, pick(120), pick(128))); break;
            case 7: stream.push_back(Msg::pitchWheel(channel, pick(16384))); break;
            default: stream.push_back(pick(2) ? Msg::programChange(channel, pick(128)) : Msg::channelPressureChange(channel, pick(128))); break;
        }
    }
    return stream;
}

TEST(MidiStateTracker, ItsCatchUpBringsAFreshListenerToTheSameStateAndItsReleaseEndsEveryNote)
{
    // 40 seeds of 300 events each.
    for (unsigned seed = 1; seed <= 40; ++seed)
    {
        SCOPED_TRACE(seed);
        MidiStateTracker played;
        feed(played, randomStream(seed, 300));

        juce::MidiBuffer catchUp;
        // The second argument is the sample position; every catch-up event is expected there, as
        // the loop below checks.
        const int added = played.writeCatchUp(catchUp, 0);
        // The buffer starts empty, so the returned count must equal what it holds.
        EXPECT_EQ(added, catchUp.getNumEvents());
        MidiStateTracker fresh;
        // The fresh tracker hears only the catch-up, so matching states show that the catch-up
        // alone reproduces everything stateOf reports.
        fresh.process(catchUp);
        const auto expected = stateOf(played), actual = stateOf(fresh);
        ASSERT_EQ(expected.size(), actual.size());
        // std::mismatch gives the first differing index, which the failure message turns into a
        // position in stateOf's order.
        const auto differs = std::mismatch(expected.begin(), expected.end(), actual.begin());
        EXPECT_TRUE(differs.first == expected.end())
            << "first difference at " << (differs.first - expected.begin()) << ": " << *differs.first << " vs "
            << *differs.second;
        for (const auto metadata : catchUp)
            EXPECT_EQ(metadata.samplePosition, 0);

        juce::MidiBuffer release;
        // The release is computed from the played tracker but applied to the fresh one, so it must
        // end every note and pedal the catch-up started.
        played.writeRelease(release, 0);
        fresh.process(release);
        EXPECT_EQ(fresh.numSoundingNotes(), 0);
        for (int channel = 1; channel <= 16; ++channel)
            EXPECT_FALSE(fresh.sustainDown(channel) || fresh.sostenutoDown(channel) || fresh.softDown(channel));
    }
}

TEST(MidiStateTracker, TheCatchUpStrikesWhatThePedalHoldsAsLoudAsItWasStruck)
{
    MidiStateTracker tracker;
    // Trace: pedal down, 60 at 100, 64 at 30, 60 lifted, then 64 lifted by a velocity-0 note-on.
    // Both keys now sound only through the pedal, and the catch-up must strike them at 100 and 30.
    feed(tracker, { Msg::controllerEvent(1, 64, 127), Msg::noteOn(1, 60, (juce::uint8) 100), Msg::noteOn(1, 64, (juce::uint8) 30),
                    Msg::noteOff(1, 60), Msg::noteOn(1, 64, (juce::uint8) 0) });
    juce::MidiBuffer out;
    tracker.writeCatchUp(out);

    std::vector<std::pair<int, int>> struck; // note, velocity
    for (const auto metadata : out)
        if (const auto m = metadata.getMessage(); m.isNoteOn())
            struck.emplace_back(m.getNoteNumber(), m.getVelocity());
    // The vector comparison also requires the notes in ascending order.
    EXPECT_EQ(struck, (std::vector<std::pair<int, int>> { { 60, 100 }, { 64, 30 } }));

    // A key struck again under the pedal is held at its new velocity; the pedal up ends them all.
    feed(tracker, { Msg::noteOn(1, 60, (juce::uint8) 70) });
    // The new strike replaces the velocity recorded for the key.
    EXPECT_EQ(tracker.heldVelocity(1, 60), 70);
    feed(tracker, { Msg::noteOff(1, 60), Msg::controllerEvent(1, 64, 0) });
    EXPECT_EQ(tracker.numSoundingNotes(), 0);
}

TEST(MidiStateTracker, TheCatchUpSendsControllersAndProgramBeforeNotesAndSelectsAParameterBeforeItsData)
{
    MidiStateTracker tracker;
    // CC 101 and 100 select a registered parameter, CC 6 sets its data, and CC 0 selects the bank
    // before the program change. The pedal follows the note here, yet must precede it in the
    // catch-up.
    feed(tracker, { Msg::noteOn(1, 60, (juce::uint8) 100), Msg::controllerEvent(1, 101, 0), Msg::controllerEvent(1, 100, 0),
                    Msg::controllerEvent(1, 6, 12), Msg::controllerEvent(1, 0, 3), Msg::programChange(1, 9),
                    Msg::controllerEvent(1, 64, 127) });
    juce::MidiBuffer out;
    tracker.writeCatchUp(out);

    std::vector<Msg> events;
    for (const auto metadata : out)
        events.push_back(metadata.getMessage());
    // One message per distinct input, and the note last, after every controller and the program.
    ASSERT_EQ(events.size(), 7u);
    EXPECT_TRUE(events.back().isNoteOn());
    const auto position = [&](std::function<bool(const Msg&)> is) {
        return std::find_if(events.begin(), events.end(), is) - events.begin();
    };
    // Builds a predicate for one controller number; position gives the index of its first match,
    // or the size if none matches.
    const auto cc = [](int number) { return [number](const Msg& m) { return m.isControllerOfType(number); }; };
    EXPECT_LT(position(cc(0)), position([](const Msg& m) { return m.isProgramChange(); }));
    EXPECT_LT(position(cc(64)), position([](const Msg& m) { return m.isNoteOn(); }));
    EXPECT_LT(position(cc(101)), position(cc(6)));
    EXPECT_LT(position(cc(100)), position(cc(6)));
}

//==================================================================================================
// Through the container, with in-process instruments that record what they get

struct Switching : ::testing::Test
{
    void SetUp() override
    {
        auto a = std::make_unique<FakeInstrument>(1, 2, 0);
        auto b = std::make_unique<FakeInstrument>(2, 2, 0);
        // Raw pointers are kept before ownership moves into the container, and they stay valid as
        // long as the container holds the instruments.
        plugins[0] = a.get();
        plugins[1] = b.get();
        PluginContainerTestAccess::install(container, 0, std::move(a));
        PluginContainerTestAccess::install(container, 1, std::move(b));
        // Preparation comes after installation, so both instruments are prepared with the
        // container.
        container.prepareToPlay(48000.0, blockSize);
    }

    void play(std::initializer_list<std::pair<Msg, int>> events = {})
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        // Each event lands at its given sample offset within the block.
        for (const auto& [message, sample] : events)
            midi.addEvent(message, sample);
        processLikeWrapper(container, buffer, midi);
    }

    /** The events the plugin got in its given block. */
    std::vector<FakeInstrument::ReceivedEvent> eventsOfBlock(int slot, int block) const
    {
        std::vector<FakeInstrument::ReceivedEvent> events;
        // Filters by the block number the fake records with each event; for slot 1, block 0 is the
        // first block it plays after the switch in the tests below.
        for (int i = 0; i < plugins[(size_t) slot]->numReceived(); ++i)
            if (plugins[(size_t) slot]->receivedEvent(i).block == block)
                events.push_back(plugins[(size_t) slot]->receivedEvent(i));
        return events;
    }

    InProcessContainer container;
    std::array<FakeInstrument*, 2> plugins {};
};

TEST_F(Switching, TheNewPluginGetsTheHeldChordAndPedalAtSampleZeroBeforeItsBlocksOwnEvents)
{
    // Trace: pedal at 0, keys 60, 64 and 67 at sample 3, key 72 at 10. In the next block 72 is
    // lifted but held by the pedal, and the bend arrives, so slot 0 sounds 4 notes.
    play({ { Msg::controllerEvent(1, 64, 127), 0 }, { Msg::noteOn(1, 60, (juce::uint8) 100), 3 },
           { Msg::noteOn(1, 64, (juce::uint8) 90), 3 }, { Msg::noteOn(1, 67, (juce::uint8) 80), 3 },
           { Msg::noteOn(1, 72, (juce::uint8) 70), 10 } });
    play({ { Msg::noteOff(1, 72), 20 }, { Msg::pitchWheel(1, 9000), 30 } }); // 72 now held by the pedal
    ASSERT_EQ(plugins[0]->soundingNotes(), 4);

    ASSERT_TRUE(container.setActivePlugin(1));
    // The switch's first block has its own note-on for 48 at sample 0 and a note-off for 60 at
    // sample 40.
    play({ { Msg::noteOn(1, 48, (juce::uint8) 60), 0 }, { Msg::noteOff(1, 60), 40 } });

    const auto first = eventsOfBlock(1, 0);
    ASSERT_GE(first.size(), 7u);
    // The carried state, all at sample 0: pedal down, the bend, the three keys, the pedal's note.
    std::vector<Msg> carried;
    // Everything but the last two entries is taken as carried state; those two are the block's own
    // events.
    for (size_t i = 0; i + 2 < first.size(); ++i)
    {
        EXPECT_EQ(first[i].sample, 0);
        carried.push_back(first[i].message());
    }
    // The pedal comes first, so the keys it holds arrive already under it.
    EXPECT_TRUE(carried.front().isSustainPedalOn());
    EXPECT_TRUE(std::any_of(carried.begin(), carried.end(), [](const Msg& m) { return m.isPitchWheel() && m.getPitchWheelValue() == 9000; }));
    for (const auto& [note, velocity] : { std::pair { 60, 100 }, std::pair { 64, 90 }, std::pair { 67, 80 } })
        EXPECT_TRUE(std::any_of(carried.begin(), carried.end(), [note = note, velocity = velocity](const Msg& m) {
            return m.isNoteOn() && m.getNoteNumber() == note && m.getVelocity() == velocity;
        })) << note;
    // The block's own events follow, where the host put them.
    EXPECT_TRUE(first[first.size() - 2].message().isNoteOn() && first[first.size() - 2].message().getNoteNumber() == 48);
    EXPECT_EQ(first.back().sample, 40);

    // 64, 67 and 48 down, 72 and 60 held by the pedal: the new plugin sounds what the player hears.
    EXPECT_EQ(plugins[1]->soundingNotes(), 5);
    EXPECT_TRUE(plugins[1]->isSounding(1, 72));
    EXPECT_TRUE(plugins[1]->sustainDown(1));

    // The plugin switched away from has let go of everything, pedal included.
    EXPECT_EQ(plugins[0]->soundingNotes(), 0);
    EXPECT_FALSE(plugins[0]->sustainDown(1));

    // Only the first block carries the state.
    play();
    // Slot 1's second block received nothing, since this block had no events and the carried state
    // is not sent again.
    EXPECT_TRUE(eventsOfBlock(1, 1).empty());
}

TEST_F(Switching, AHundredSwitchesDuringAChordLeaveNoNoteHeldOnceItIsReleased)
{
    // Three keys on two channels, so the catch-up and the release must both cover more than one
    // channel.
    play({ { Msg::noteOn(1, 60, (juce::uint8) 100), 0 }, { Msg::noteOn(1, 64, (juce::uint8) 100), 0 },
           { Msg::noteOn(2, 67, (juce::uint8) 100), 5 } });

    for (int round = 0; round < 100; ++round)
    {
        // Alternates between slot 0 and slot 1.
        const int to = 1 - container.getActivePluginIndex();
        ASSERT_TRUE(container.setActivePlugin(to));
        play();
        // After each switch, the plugin switched to sounds all three keys and the other sounds
        // none, so no switch loses or duplicates a note.
        EXPECT_EQ(plugins[(size_t) to]->soundingNotes(), 3) << "round " << round;
        EXPECT_EQ(plugins[(size_t) (1 - to)]->soundingNotes(), 0) << "round " << round;
    }

    play({ { Msg::noteOff(1, 60), 0 }, { Msg::noteOff(1, 64), 0 }, { Msg::noteOff(2, 67), 0 } });
    // One more switch after the release, so a stale catch-up of released keys would show up in the
    // plugin switched to.
    ASSERT_TRUE(container.setActivePlugin(1 - container.getActivePluginIndex()));
    play();
    EXPECT_EQ(plugins[0]->soundingNotes(), 0);
    EXPECT_EQ(plugins[1]->soundingNotes(), 0);
}

TEST_F(Switching, SwitchesWhileTheHostPlaysCostItNoBlockAndLeaveNoNoteBehind)
{
    // The host plays on its own thread, a new note in every block, as the switches go back and
    // forth on this one. A block that found the processor suspended would be silent for the host
    // and its MIDI would be lost (a note-off among it would leave a note hanging).
    std::atomic<bool> stop { false };
    // Counts blocks that found the container suspended and were therefore not played.
    std::atomic<int> blocks { 0 }, lost { 0 };
    std::thread host([&] {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        // At least 200 blocks are played, then more until stop is set. Each block lifts the
        // previous key and strikes the next, cycling through notes 20 to 99.
        for (int note = 0; !stop.load() || note < 200; ++note)
        {
            midi.clear();
            if (note > 0)
                midi.addEvent(Msg::noteOff(1, 20 + (note - 1) % 80), 0);
            midi.addEvent(Msg::noteOn(1, 20 + note % 80, (juce::uint8) 100), 1);
            // The block runs under the container's callback lock, as a host's audio callback
            // would.
            const juce::ScopedLock lock(container.getCallbackLock());
            if (container.isSuspended())
                ++lost;
            else
                container.processBlock(buffer, midi);
            ++blocks;
        }
        midi.clear();
        // A final all-notes-off ends the last key struck, so both plugins should end silent.
        midi.addEvent(Msg::allNotesOff(1), 0);
        const juce::ScopedLock lock(container.getCallbackLock());
        container.processBlock(buffer, midi);
    });

    for (int round = 0; round < 200; ++round)
    {
        ASSERT_TRUE(container.setActivePlugin(1 - container.getActivePluginIndex())) << "round " << round;
        // The pause lets the host thread play blocks between switches.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    host.join();

    EXPECT_EQ(lost.load(), 0) << "of " << blocks.load() << " blocks";
    const int active = container.getActivePluginIndex();
    EXPECT_EQ(plugins[(size_t) active]->soundingNotes(), 0);
    EXPECT_EQ(plugins[(size_t) (1 - active)]->soundingNotes(), 0);
}

TEST_F(Switching, ACrashedPluginIsNotCalledOnTheWayOut)
{
    play({ { Msg::noteOn(1, 60, (juce::uint8) 100), 0 } });
    // Taken before the crash is marked, so any later call into slot 0 would show as a change.
    const int blocksBefore = plugins[0]->blocksProcessed();
    PluginContainerTestAccess::markCrashed(container, 0);

    ASSERT_TRUE(container.setActivePlugin(1));
    play();
    // An unchanged count shows that no block, and so no release, was sent to the crashed plugin
    // during the switch.
    EXPECT_EQ(plugins[0]->blocksProcessed(), blocksBefore);
    // The new plugin still gets the held key from the tracker, even though the old plugin could
    // not be released.
    EXPECT_EQ(plugins[1]->soundingNotes(), 1);
}

TEST_F(Switching, TheFirstBlockAfterASwitchAllocatesNothing)
{
    if (!ScopedAllocationCount::isAvailable())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    // A dense state: ten keys and 100 controllers on each of the 16 channels.
    juce::MidiBuffer dense;
    // Reserves room so the 16 × 110 events fit in one buffer.
    dense.ensureSize(64 * 1024);
    for (int channel = 1; channel <= 16; ++channel)
    {
        for (int number = 0; number < 100; ++number)
            dense.addEvent(Msg::controllerEvent(channel, number, 1 + number), 0);
        for (int note = 40; note < 50; ++note)
            dense.addEvent(Msg::noteOn(channel, note, (juce::uint8) 100), 1);
    }
    juce::AudioBuffer<float> buffer(2, blockSize);
    // Played through slot 0, the active slot, so the container's tracker holds the whole dense
    // state before the switch.
    processLikeWrapper(container, buffer, dense);

    ASSERT_TRUE(container.setActivePlugin(1));
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    for (int i = 0; i < 50; ++i)
        midi.addEvent(Msg::noteOn(1, 60 + i % 20, (juce::uint8) 100), i);
    {
        // Only the first block after the switch is counted; preparing the buffers happens outside
        // this scope.
        ScopedAllocationCount counter;
        processLikeWrapper(container, buffer, midi);
        EXPECT_EQ(counter.allocations(), 0u);
    }
    // Per channel the 100 controllers but data increment and decrement, and the ten keys; then
    // the block's own 50 events.
    EXPECT_EQ(plugins[1]->numReceived(), 16 * (98 + 10) + 50);
    // Nothing was left out of the catch-up for lack of room, so the count above is complete.
    EXPECT_EQ(container.getDroppedCatchUpEventCount(), 0u);
}

//==================================================================================================
// Real plugins, played the way the wrapper plays the container

class HeldNotesWithFixtures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A new container per call; the load test below calls SetUp again to start each case
        // fresh.
        container = std::make_unique<InProcessContainer>();
        container->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
        container->prepareToPlay(44100.0, blockSize);
    }

    /** One block; returns its peak on channel 0. */
    float play(std::initializer_list<Msg> events = {})
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        for (const auto& m : events)
            midi.addEvent(m, 0);
        processLikeWrapper(*container, buffer, midi);
        // The peak over channel 0 of the whole block; the tests treat above 0.01 as sounding and
        // at or below it as silent.
        return buffer.getMagnitude(0, 0, blockSize);
    }

    FixtureFiles files;
    DialogScript script;
    std::unique_ptr<Processor> container;
};

TEST_F(HeldNotesWithFixtures, SwitchedPluginsSoundTheHeldChordAtOnceAndNeverKeepItAfterItsRelease)
{
    {
        StdoutCapture quiet;
        ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
        ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
    }
    EXPECT_GT(play({ Msg::noteOn(1, 60, (juce::uint8) 100), Msg::noteOn(1, 64, (juce::uint8) 100) }), 0.01f);

    // Twenty switches, and the chord must be heard in the very first block after each one, with no
    // new note-on.
    for (int round = 0; round < 20; ++round)
    {
        ASSERT_TRUE(container->setActivePlugin(1 - container->getActivePluginIndex()));
        EXPECT_GT(play(), 0.01f) << "round " << round; // the chord sounds from the first block
    }

    // Silence in the release block shows the lift reached the active plugin at once.
    EXPECT_LE(play({ Msg::noteOff(1, 60), Msg::noteOff(1, 64) }), 0.01f);
    for (int round = 0; round < 4; ++round)
    {
        ASSERT_TRUE(container->setActivePlugin(1 - container->getActivePluginIndex()));
        EXPECT_LE(play(), 0.01f) << "round " << round; // nothing stuck in either plugin
    }
}

TEST_F(HeldNotesWithFixtures, TheWatchdogsSwitchAwayFromACrashedPluginKeepsTheChordSounding)
{
    {
        StdoutCapture quiet;
        ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("CrashPlainSynth"), {}));
        ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
    }
    EXPECT_GT(play({ Msg::noteOn(1, 60, (juce::uint8) 100), Msg::noteOn(1, 67, (juce::uint8) 100) }), 0.01f);

    // From here on, slot 0 produces silence.
    makeCrash(*container, 0); // silent from here on
    EXPECT_LE(play(), 0.01f);
    {
        StdoutCapture quiet;
        // The watchdog pass run here is what leaves slot 1 active, as the next assertion checks.
        tickWatchdog();
    }
    ASSERT_EQ(container->getActivePluginIndex(), 1);
    EXPECT_GT(play(), 0.01f); // the standby sounds the held chord without a new note-on
    EXPECT_LE(play({ Msg::noteOff(1, 60), Msg::noteOff(1, 67) }), 0.01f);
}

TEST_F(HeldNotesWithFixtures, AReloadedActivePluginSoundsTheNotesStillHeld)
{
    {
        StdoutCapture quiet;
        ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("CrashPlainSynth"), {}));
    }
    // With automatic switching off, the crash is handled only by the reload below, not by moving
    // to another slot.
    container->setOption(Processor::optionAutoSwitch, false);
    EXPECT_GT(play({ Msg::noteOn(1, 60, (juce::uint8) 100) }), 0.01f);

    makeCrash(*container, 0);
    {
        StdoutCapture quiet;
        container->recoverPlugin(0);
    }
    // A new instance exists in slot 0 after the reload.
    ASSERT_NE(container->getPluginInstance(0), nullptr);
    EXPECT_GT(play(), 0.01f); // the key is still down: the new instance plays it from its first block
    EXPECT_LE(play({ Msg::noteOff(1, 60) }), 0.01f);
}

struct ActiveSlotLoad
{
    const char* name;
    bool hotStandby; // slot 1 holds a plugin too, played along as the hot standby
    // Returns whether slot 0 holds a plugin after the load; the document is the state saved before
    // playing, used by the project-restore case.
    std::function<bool(Processor&, const juce::MemoryBlock& document)> run;
};

TEST_F(HeldNotesWithFixtures, LoadsIntoTheActiveSlotWhileTheHostPlaysCostItNoBlockAndLeaveNoNoteBehind)
{
    const std::vector<ActiveSlotLoad> loads {
        { "a load by hand", false,
          [](Processor& c, const juce::MemoryBlock&) { return c.loadPlugin(0, FixtureFiles::path("PlainSynth"), {}); } },
        { "a reload", false,
          [](Processor& c, const juce::MemoryBlock&) {
              c.recoverPlugin(0);
              return c.getPluginInstance(0) != nullptr;
          } },
        { "a project restore", false,
          [](Processor& c, const juce::MemoryBlock& document) {
              c.setStateInformation(document.getData(), (int) document.getSize());
              return c.getPluginInstance(0) != nullptr;
          } },
        { "a load by hand beside a hot standby", true,
          [](Processor& c, const juce::MemoryBlock&) { return c.loadPlugin(0, FixtureFiles::path("PlainSynth"), {}); } },
        { "a reload beside a hot standby", true,
          [](Processor& c, const juce::MemoryBlock&) {
              c.recoverPlugin(0);
              return c.getPluginInstance(0) != nullptr;
          } },
    };

    for (const auto& load : loads)
    {
        SCOPED_TRACE(load.name);
        // The old container is destroyed before SetUp builds a new one, so each case starts with
        // no plugin and no held notes.
        container.reset();
        SetUp();
        juce::MemoryBlock document;
        {
            StdoutCapture quiet;
            ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
            if (load.hotStandby)
            {
                ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
                container->setHotStandby(true);
            }
            // Saved only after the slots are filled, so the project restore reloads this same
            // setup.
            container->getStateInformation(document);
        }

        // The host plays on its own thread: every fourth block ends the note it holds and strikes
        // the next one, the blocks between carry no event. A block that found the processor
        // suspended would be lost with its MIDI; a note-off lost would leave a note hanging, a
        // note-on lost would leave the next blocks silent.
        constexpr int maxBlocks = 1 << 20;
        // Worked: noteOf(block) = 30 + (block / 4) % 60, so blocks 0 to 3 hold note 30, block 4
        // lifts it and strikes 31, and notes cycle from 30 to 89.
        constexpr int notePeriod = 4;
        // Allocated up front, so the host thread never reallocates while this thread reads;
        // maxBlocks, 1,048,576, caps the run.
        std::vector<float> peaks((size_t) maxBlocks, 0.0f);
        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 }, lost { 0 };
        // Starts at 1.0, so the check fails if the host thread never measures the block after the
        // release.
        float peakAfterRelease = 1.0f;
        std::thread host([&] {
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            const auto noteOf = [](int block) { return 30 + (block / notePeriod) % 60; };
            int block = 0;
            const auto playBlock = [&] {
                const juce::ScopedLock lock(container->getCallbackLock());
                buffer.clear();
                if (container->isSuspended())
                    ++lost;
                else
                    container->processBlock(buffer, midi);
            };
            // After stop is set, the loop exits only at a multiple of notePeriod, just before a
            // new strike, or at the cap.
            for (; block < maxBlocks - 1 && (!stop.load() || block % notePeriod != 0); ++block)
            {
                midi.clear();
                if (block % notePeriod == 0)
                {
                    if (block > 0)
                        midi.addEvent(Msg::noteOff(1, noteOf(block - 1)), 0);
                    midi.addEvent(Msg::noteOn(1, noteOf(block), (juce::uint8) 100), 1);
                }
                playBlock();
                peaks[(size_t) block] = buffer.getMagnitude(0, 0, blockSize);
                // The release store pairs with the acquire in waitForBlocks, so every peak up to
                // this block can be read on the other thread.
                blocks.store(block + 1, std::memory_order_release);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            // The last key goes up: nothing may sound after it.
            midi.clear();
            // Block is the index the loop stopped at, so block - 1 names the key still held.
            midi.addEvent(Msg::noteOff(1, noteOf(block - 1)), 0);
            playBlock();
            midi.clear();
            // peakAfterRelease comes from the empty block after the note-off, not from the
            // note-off block itself.
            playBlock();
            peakAfterRelease = buffer.getMagnitude(0, 0, blockSize);
        });

        const auto waitForBlocks = [&](int count) {
            while (blocks.load(std::memory_order_acquire) < count)
                std::this_thread::yield();
        };

        for (int round = 0; round < 20; ++round)
        {
            waitForBlocks(blocks.load() + 3); // a little playing between the loads
            bool loaded = false;
            {
                StdoutCapture quiet;
                loaded = load.run(*container, document);
            }
            EXPECT_TRUE(loaded) << "round " << round;
            if (!loaded)
                break;
            // The first block without events that began after the load sounds the key held
            // across it: the new plugin got the note-on it missed.
            int probe = blocks.load(std::memory_order_acquire) + 1;
            if (probe % notePeriod == 0)
                ++probe;
            // Waiting for probe + 1 blocks means the probe block's peak has been stored.
            waitForBlocks(probe + 1);
            EXPECT_GT(peaks[(size_t) probe], 0.01f) << "round " << round << ", block " << probe;
        }
        stop = true;
        host.join();

        // Any lost block would also have lost its MIDI.
        EXPECT_EQ(lost.load(), 0) << "of " << blocks.load() << " blocks";
        EXPECT_LE(peakAfterRelease, 0.01f);

        // Nothing hangs in the other slot either: switched to, it is silent.
        if (load.hotStandby)
        {
            {
                StdoutCapture quiet;
                // A plugin that had kept a note would make the following block sound.
                ASSERT_TRUE(container->setActivePlugin(1));
            }
            EXPECT_LE(play(), 0.01f);
        }
    }
}
} // namespace
