// A helper that breaks the protocol (a stand-in for the slot host that writes scripted garbage into
// the shared region) fails as a crashed one does: the host lives, the slot is marked crashed with
// the cause "broke the protocol (...)", and the other slot plays. Also what a helper inherits of
// the host's descriptors, and the reaping of helpers that do not end at once.
#include "container/EventWords.h"
#include "container/PluginContainerAudioProcessor.h"
#include "isolation/IsolatedPluginInstance.h"
#include "isolation/SlotConnection.h"
#include "rogue/RogueCases.h"
#include "support/FixtureFiles.h"
#include "support/HelperSupport.h"
#include "support/PanelProbe.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include "platform/linux/HelperReaper.h"

 #include <csignal>
 #include <fcntl.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace
{
using Processor = PluginContainerAudioProcessor;
using Msg = juce::MidiMessage;
constexpr int blockSize = 64;
constexpr double sampleRate = 44100.0;
// Generous: each case fails at once; this only bounds a test that would otherwise wait forever.
constexpr int failureTimeoutMs = 20000;

using panel_probe::pumpUntil; // the message loop until the condition holds

/** Where the garbage is met. */
enum class Trigger
{
    load,           // in the description the load brings: the load fails
    save,           // a save of the project (the slot's state)
    block,          // the next block
    messageThread,  // the instance's look at the helper's notifications, on the message thread
    currentProgram, // the host asks for the current program
    programName,    // the host asks for a program's name
    parameterValue, // the host reads a parameter
};

struct RogueCase
{
    const char* scenario;
    Trigger trigger;
    const char* broke; // what the cause names
};

void PrintTo(const RogueCase& rogueCase, std::ostream* out)
{
    *out << rogueCase.scenario;
}

class RogueHelper : public ::testing::TestWithParam<RogueCase>
{
protected:
    static void SetUpTestSuite() { test_support::useHelper(PENDULUM_ROGUE_HELPER_PATH); }
    static void TearDownTestSuite() { test_support::useHelper(PENDULUM_SLOT_HOST_PATH); }

    void SetUp() override
    {
        test_support::setEnvironment(rogue::kVariable, GetParam().scenario);
        container = std::make_unique<Processor>();
        container->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
        container->prepareToPlay(sampleRate, blockSize);
        container->setOption(Processor::optionAutoCrashRecovery, false); // a rogue stays failed
        container->setNonRealtime(true); // what a block hears is tested, not the machine's load
        container->setHangLimitMs(10000); // a hang is not what is tested: a failure here is the protocol's
        // The standby in this process: it plays whatever the rogue does.
        container->setRunInSeparateProcesses(false);
        StdoutCapture quiet;
        EXPECT_TRUE(container->loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
        container->setRunInSeparateProcesses(true);
    }

    void TearDown() override
    {
        StdoutCapture quiet;
        container.reset();
    }

    float play(std::initializer_list<Msg> events = {})
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        for (const auto& m : events)
            midi.addEvent(m, 0);
        processLikeWrapper(*container, buffer, midi);
        return buffer.getMagnitude(0, 0, blockSize);
    }

    DialogScript script;
    std::unique_ptr<Processor> container;
};

TEST_P(RogueHelper, TheHostLivesTheSlotFailsForBreakingTheProtocolAndTheStandbyPlays)
{
    const auto& rogueCase = GetParam();
    const juce::String cause = juce::String("broke the protocol (") + rogueCase.broke + ")";

    bool loaded = false;
    {
        StdoutCapture quiet;
        loaded = container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {});
    }
    if (rogueCase.trigger == Trigger::load)
    {
        // The load fails as one whose plugin crashed, with the cause; slot 2 plays.
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(container->getLastEvent().text.contains(juce::String("its process sent back something impossible (")
                                                            + rogueCase.broke + ")"))
            << container->getLastEvent().text;
        container->setActivePlugin(1);
        EXPECT_GT(play({ Msg::noteOn(1, 60, (juce::uint8) 100) }), 0.01f);
        return;
    }

    ASSERT_TRUE(loaded);
    auto* instance = dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(container->getPluginInstance(0));
    ASSERT_NE(instance, nullptr) << "the slot runs in the rogue helper";
    ASSERT_EQ(container->getActivePluginIndex(), 0);
    auto& connection = instance->getConnection();
    const auto helper = connection.processId();

    // Blocks are answered as they should be until the rogue is armed; the garbage comes after.
    play({ Msg::noteOn(1, 60, (juce::uint8) 100) });
    ASSERT_FALSE(connection.failed()) << connection.failureCause();
    ASSERT_TRUE(instance->dispatch(rogue::armOpcode, 0, 0, 0.0f).ok);

    switch (rogueCase.trigger)
    {
    case Trigger::save:
    {
        StdoutCapture quiet;
        juce::MemoryBlock document;
        container->getStateInformation(document);
        EXPECT_TRUE(document.toString().contains("PlainSynth")) << "the save went on";
        break;
    }
    case Trigger::block:
        play();
        // Failed in that block, and the standby took it over.
        EXPECT_TRUE(connection.failed());
        EXPECT_EQ(container->getActivePluginIndex(), 1) << "the standby plays from the block of the failure";
        break;
    case Trigger::messageThread:
        pumpUntil([&] { return connection.failed(); }, failureTimeoutMs);
        break;
    case Trigger::currentProgram:
        EXPECT_EQ(instance->getCurrentProgram(), 0);
        break;
    case Trigger::programName:
        EXPECT_EQ(instance->getProgramName(0), juce::String());
        break;
    case Trigger::parameterValue:
        EXPECT_EQ(instance->getParameters()[0]->getValue(), 0.0f);
        break;
    case Trigger::load:
        break;
    }
    ASSERT_TRUE(connection.failed()) << "the helper was given up at once";
    EXPECT_EQ(connection.failureKind(), pendulum::isolation::SlotConnection::Failure::brokeProtocol);

    // The message thread hears of it: the slot is marked crashed with the cause, the helper is gone.
    bool heard = false;
    {
        StdoutCapture quiet;
        heard = pumpUntil([&] { return container->getFailureCause(0).isNotEmpty(); }, failureTimeoutMs);
    }
    ASSERT_TRUE(heard);
    EXPECT_EQ(container->getFailureCause(0), cause);
    EXPECT_TRUE(container->isPluginCrashed(0));
    EXPECT_TRUE(container->getLastEvent().text.contains("slot 1 crashed: " + pendulum::container::event_words::readableCause(cause))) << container->getLastEvent().text;
#if !JUCE_WINDOWS
    EXPECT_TRUE(pumpUntil([&] { return helper <= 0 || ::kill(helper, 0) != 0; }, failureTimeoutMs))
        << "the helper was killed and reaped";
#else
    juce::ignoreUnused(helper);
#endif

    // The standby plays.
    EXPECT_GT(play({ Msg::noteOn(1, 64, (juce::uint8) 100) }), 0.01f);
    EXPECT_EQ(container->getActivePluginIndex(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    RogueCases, RogueHelper,
    ::testing::Values(RogueCase { rogue::latencyInDescription, Trigger::load, "a latency out of range" },
                      RogueCase { rogue::programsInDescription, Trigger::load, "a program count out of range" },
                      RogueCase { rogue::growingTotal, Trigger::save, "a state whose size changed between pieces" },
                      RogueCase { rogue::hugeTotal, Trigger::save, "a state over the limit" },
                      RogueCase { rogue::enormousTotal, Trigger::save, "a state over the limit" },
                      RogueCase { rogue::oneBytePieces, Trigger::save, "a piece of the state of the wrong size" },
                      RogueCase { rogue::oversizedPiece, Trigger::save, "a payload larger than its area" },
                      RogueCase { rogue::pieceBeyondTotal, Trigger::save, "a piece of the state of the wrong size" },
                      RogueCase { rogue::badAnswer, Trigger::save, "an answer neither ok nor failed" },
                      RogueCase { rogue::latencyReported, Trigger::messageThread, "a latency out of range" },
                      RogueCase { rogue::programIndex, Trigger::currentProgram, "a program index out of range" },
                      RogueCase { rogue::notUtf8, Trigger::programName, "text that is not UTF-8" },
                      RogueCase { rogue::nanParameters, Trigger::parameterValue, "a parameter value out of [0, 1]" },
                      RogueCase { rogue::parameterAboveOne, Trigger::parameterValue, "a parameter value out of [0, 1]" },
                      RogueCase { rogue::answerOutOfTurn, Trigger::block, "an answer word out of turn" },
                      RogueCase { rogue::randomRegion, Trigger::block, "an answer word out of turn" }
#if !JUCE_WINDOWS
                      // Sealed at its size, the region cannot be shrunk under the host (whose next
                      // look at it would end it with SIGBUS); the answer that follows is garbage.
                      ,
                      RogueCase { rogue::truncateRegion, Trigger::block, "an answer word out of turn" }
#endif
                      ),
    [](const auto& info) { return std::string(info.param.scenario); });

// A helper late with a block is not waited for again until it has answered it: the blocks in
// between play silence at once and keep their note-offs, and the first block it takes afterwards
// brings them, ahead of its own events. (The stand-in sleeps on the block after it is armed and
// then tells, in each answer, how many note-offs the block brought.)
TEST(LateHelper, IsLeftAloneUntilItHasAnsweredAndThenGetsTheNoteOffsOfTheBlocksItMissed)
{
    using pendulum::isolation::SlotConnection;
    test_support::setEnvironment(rogue::kVariable, rogue::lateOnce);
    juce::String error;
    auto connection = SlotConnection::start(PENDULUM_ROGUE_HELPER_PATH, FixtureFiles::path("PlainSynth"), {}, &error);
    ASSERT_NE(connection, nullptr) << error;
    connection->setHangLimitMs(60000); // late, not hung
    ASSERT_TRUE(connection->dispatch(rogue::armOpcode, 0, 0, 0.0f).ok);

    // The longest block, so that its share of the period (tens of milliseconds) leaves an answer
    // that is not held up on purpose in time on any machine.
    constexpr int longBlock = pendulum::isolation::maxBlockSamples;
    juce::AudioBuffer<float> buffer(2, longBlock);
    juce::MidiBuffer midi;
    const auto playBlock = [&](std::initializer_list<Msg> events) {
        midi.clear();
        for (const auto& event : events)
            midi.addEvent(event, 0);
        buffer.clear();
        connection->process(buffer, midi, nullptr, 2, sampleRate, false);
    };

    // The block it sleeps on, then a note-off while it still sleeps.
    playBlock({ Msg::noteOn(1, 60, (juce::uint8) 100) });
    EXPECT_EQ(connection->lateBlocks(), 1u);
    playBlock({ Msg::noteOff(1, 60), Msg::noteOn(1, 62, (juce::uint8) 100) });
    EXPECT_EQ(connection->lateBlocks(), 2u);
    EXPECT_EQ(buffer.getMagnitude(0, longBlock), 0.0f);

    // Blocks go on until one is answered in time: the first after the late one came back.
    float noteOffsBrought = -1.0f;
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) (rogue::lateMs + failureTimeoutMs);
    while (juce::Time::getMillisecondCounter() < until && !connection->failed())
    {
        const auto lateBefore = connection->lateBlocks();
        playBlock({});
        if (connection->lateBlocks() == lateBefore)
        {
            noteOffsBrought = buffer.getSample(0, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(connection->failed()) << connection->failureCause();
    EXPECT_EQ(noteOffsBrought, 1.0f) << "the note-off of the block it missed, once";
    EXPECT_GE(connection->lateBlocks(), 2u);

    // From then on it plays on time, each block with its own events.
    playBlock({ Msg::noteOff(1, 62), Msg::noteOff(1, 64) });
    EXPECT_EQ(buffer.getSample(0, 0), 2.0f);
}

#if JUCE_WINDOWS
// A DAW has inheritable handles of its own (another library may make one while a helper starts): a
// helper gets none of them, only its region's. Inherited handles keep their values, so the helper's
// handle of the same value, if it has one, must be another object: an event set and reset here is
// seen to follow in the helper's only when it is the same.
TEST(HelperHandles, AHelperInheritsOnlyItsRegionsHandles)
{
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE leaky = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(leaky, nullptr);

    test_support::setEnvironment(rogue::kVariable, rogue::honest);
    juce::String error;
    auto connection = pendulum::isolation::SlotConnection::start(PENDULUM_ROGUE_HELPER_PATH, "none", {}, &error);
    ASSERT_NE(connection, nullptr) << error;
    EXPECT_TRUE(connection->call(pendulum::isolation::Command::describe).ok) << "the region's handles crossed";

    HANDLE helper = OpenProcess(PROCESS_DUP_HANDLE, FALSE, (DWORD) connection->processId());
    ASSERT_NE(helper, nullptr);
    HANDLE copy = nullptr;
    bool same = false;
    if (DuplicateHandle(helper, leaky, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    {
        SetEvent(leaky);
        const bool followsSet = WaitForSingleObject(copy, 0) == WAIT_OBJECT_0;
        ResetEvent(leaky);
        const bool followsReset = WaitForSingleObject(copy, 0) == WAIT_TIMEOUT;
        same = followsSet && followsReset;
        CloseHandle(copy);
    }
    CloseHandle(helper);
    connection->close();
    CloseHandle(leaky);

    EXPECT_FALSE(same) << "an inheritable handle of the host's crossed into the helper";
}
#else
// A DAW has descriptors open without close-on-exec (its audio devices, its files): a helper gets
// none of them, only standard input, output and error and its region.
TEST(HelperDescriptors, AHelperHoldsOnlyItsOwnDescriptors)
{
    int leaky[2] = { -1, -1 };
    ASSERT_EQ(pipe(leaky), 0); // no close-on-exec
    ASSERT_EQ(fcntl(leaky[0], F_GETFD) & FD_CLOEXEC, 0);

    test_support::setEnvironment(rogue::kVariable, rogue::honest);
    juce::String error;
    auto connection = pendulum::isolation::SlotConnection::start(PENDULUM_ROGUE_HELPER_PATH, "none", {}, &error);
    ASSERT_NE(connection, nullptr) << error;
    // The helper lists what it found open when it started, before it opened anything itself.
    const auto reply = connection->call(pendulum::isolation::Command::describe);
    ASSERT_TRUE(reply.ok);
    const auto line = juce::StringArray::fromLines(reply.text).joinIntoString("\n").fromFirstOccurrenceOf("descriptors=", false, false)
                          .upToFirstOccurrenceOf("\n", false, false);
    std::set<int> held;
    for (const auto& number : juce::StringArray::fromTokens(line, ",", ""))
        held.insert(number.getIntValue());
    connection->close();
    close(leaky[0]);
    close(leaky[1]);

    EXPECT_TRUE(held.count(3) == 1) << "the region, at its agreed number: " << line;
    for (const int descriptor : held)
        EXPECT_LE(descriptor, 3) << "a descriptor of the host's crossed into the helper: " << line;
}

// A killed helper that does not end at once (its plugin in a call that cannot be interrupted) is
// not waited for: the reaper takes it and reaps it whenever it ends.
TEST(HelperReaping, AProcessHandedToTheReaperIsReapedWhenItEndsWithNobodyWaitingForIt)
{
    int gate[2] = { -1, -1 };
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Ends only when the test closes its end of the pipe.
        close(gate[1]);
        char byte = 0;
        [[maybe_unused]] const auto got = read(gate[0], &byte, 1);
        _exit(0);
    }
    close(gate[0]);
    const int pidfd = (int) syscall(SYS_pidfd_open, child, 0);

    auto& reaper = pendulum::platform::HelperReaper::instance();
    const auto before = reaper.pending();
    reaper.adopt(child, pidfd); // returns while the process still runs
    EXPECT_EQ(reaper.pending(), before + 1);
    EXPECT_EQ(::kill(child, 0), 0) << "still running";

    close(gate[1]); // now it ends; the reaper reaps it (a zombie would still answer kill)
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) failureTimeoutMs;
    while ((::kill(child, 0) == 0 || reaper.pending() != before) && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep(2);
    EXPECT_NE(::kill(child, 0), 0) << "reaped";
    EXPECT_EQ(reaper.pending(), before);
}
#endif
} // namespace
