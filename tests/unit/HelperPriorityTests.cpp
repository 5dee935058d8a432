// A helper's processing thread takes over the real-time priority of the host's audio thread where
// the system allows it, and the container says once, in words, when it was refused. The system is
// played by a scheduler of the test's own (the takeover), and by a host thread whose scheduling
// the test makes up (the whole path through a real helper, told in the session log). On Linux a
// helper the system refuses real time asks the real-time service over its system bus: a private
// bus of the test's own, with a service that grants or refuses and records what it was asked.
#include "console/SessionLog.h"
#include "container/PluginContainerAudioProcessor.h"
#include "isolation/IsolatedPluginInstance.h"
#include "isolation/ThreadPriorityTakeover.h"
#include "support/FixtureFiles.h"
#include "support/HelperSupport.h"
#include "support/PanelProbe.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"
#if !JUCE_WINDOWS
 #include "support/FakeRealtimeKit.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <fstream>
#include <memory>
#include <sched.h>
#include <unistd.h>
#endif

namespace
{
using pendulum::isolation::PriorityOutcome;
using pendulum::isolation::ThreadPriorityTakeover;
using pendulum::platform::ThreadScheduling;

#if JUCE_WINDOWS
const ThreadScheduling realTime { 0, THREAD_PRIORITY_TIME_CRITICAL, true };
const ThreadScheduling otherRealTime { 0, THREAD_PRIORITY_HIGHEST, true };
const ThreadScheduling ordinary { 0, THREAD_PRIORITY_NORMAL, true };
#else
const ThreadScheduling realTime { SCHED_FIFO, 70, true };
const ThreadScheduling otherRealTime { SCHED_RR, 40, true };
const ThreadScheduling ordinary { SCHED_OTHER, 0, true };
#endif
const ThreadScheduling unknown {};

std::vector<ThreadScheduling> asked; // what the test's system was asked, in order
bool refuse(const ThreadScheduling& scheduling) noexcept
{
    asked.push_back(scheduling);
    return false;
}
bool grant(const ThreadScheduling& scheduling) noexcept
{
    asked.push_back(scheduling);
    return true;
}

struct TakeoverCase
{
    std::string name;
    ThreadPriorityTakeover::Scheduler system;
    std::vector<ThreadScheduling> blocks; // the host thread's scheduling, block by block
    int requests;                         // how often the system is asked
    PriorityOutcome outcome;              // after the last block
};

/** A case reads as its name in the test log. */
void PrintTo(const TakeoverCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string nameOf(const ::testing::TestParamInfo<TakeoverCase>& info)
{
    return info.param.name;
}

class PriorityTakeover : public ::testing::TestWithParam<TakeoverCase>
{
};

const TakeoverCase takeoverCases[] = {
    { "RealTimeGranted", grant, { realTime, realTime, realTime }, 1, PriorityOutcome::granted },
    // Refused once, and not asked again at every block.
    { "RealTimeRefusedIsAskedOnce", refuse, { realTime, realTime, realTime, realTime }, 1, PriorityOutcome::refused },
    // An ordinary host thread: the helper's thread is given the same, and there is nothing to tell.
    { "OrdinaryHostThread", refuse, { ordinary, ordinary }, 1, PriorityOutcome::none },
    // The host plays from another thread after a prepare: asked again for the new one.
    { "AnotherAudioThreadIsAskedAgain", grant, { ordinary, realTime, realTime, otherRealTime }, 3, PriorityOutcome::granted },
    { "BackToAnOrdinaryThread", refuse, { realTime, ordinary }, 2, PriorityOutcome::none },
    // A host thread whose scheduling could not be read asks nothing.
    { "UnreadableHostThread", grant, { unknown, unknown }, 0, PriorityOutcome::none },
};

TEST_P(PriorityTakeover, AsksTheSystemOncePerChangeAndSaysWhatBecameOfARealTimeRequest)
{
    const auto& c = GetParam();
    asked.clear();
    ThreadPriorityTakeover takeover(c.system);
    for (const auto& block : c.blocks)
        takeover.take(block);
    EXPECT_EQ(takeover.requests(), c.requests);
    EXPECT_EQ((int) asked.size(), c.requests);
    EXPECT_EQ(takeover.outcome(), c.outcome);
    // What was asked is what the host's thread has.
    if (!asked.empty())
    {
        EXPECT_EQ(asked.back().policy, c.blocks.back().policy);
        EXPECT_EQ(asked.back().priority, c.blocks.back().priority);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, PriorityTakeover, ::testing::ValuesIn(takeoverCases), nameOf);

//==================================================================================================
// Through a real helper: a host thread whose real-time priority no system gives (a priority outside
// the policy's range), and an ordinary one.

ThreadScheduling impossibleRealTime() noexcept
{
#if JUCE_WINDOWS
    return { 0, 1000, true };
#else
    return { SCHED_FIFO, 1000, true };
#endif
}

ThreadScheduling ordinaryThread() noexcept
{
    return ordinary;
}

/** The system's real-time service on the helper's system bus. */
enum class Service
{
    absent,  // a bus without it (the system refuses, nobody else is asked)
    grants,  // RealtimeKit gives the thread real time
    refuses  // RealtimeKit refuses
};

struct HelperCase
{
    std::string name;
    pendulum::isolation::SlotConnection::SchedulingReader hostThread;
    Service service;
    PriorityOutcome outcome; // what each helper publishes
    bool told;
};

/** A case reads as its name in the test log. */
void PrintTo(const HelperCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string helperNameOf(const ::testing::TestParamInfo<HelperCase>& info)
{
    return info.param.name;
}

class HelperPriority : public ::testing::TestWithParam<HelperCase>
{
protected:
    static void SetUpTestSuite()
    {
        test_support::useHelper(PENDULUM_SLOT_HOST_PATH);
#if !JUCE_WINDOWS
        // The helpers' system bus is the test's: whatever runs on the machine's own is never asked.
        bus = std::make_unique<test_support::PrivateBus>();
        test_support::setEnvironment("DBUS_SYSTEM_BUS_ADDRESS", bus->address().empty() ? "unix:path=/nonexistent" : bus->address().c_str());
#endif
    }
    static void TearDownTestSuite()
    {
#if !JUCE_WINDOWS
        bus.reset();
#endif
    }
#if !JUCE_WINDOWS
    static inline std::unique_ptr<test_support::PrivateBus> bus;
#endif
};

const HelperCase helperCases[] = {
    { "RefusedIsToldOnce", impossibleRealTime, Service::absent, PriorityOutcome::refused, true },
    { "OrdinaryHostThreadTellsNothing", ordinaryThread, Service::absent, PriorityOutcome::none, false },
#if !JUCE_WINDOWS
    // The host's audio thread got real time from RealtimeKit; the helper, whose own request the
    // system refuses, asks the service for its processing thread.
    { "RealtimeKitGrantsTheHelpersThread", impossibleRealTime, Service::grants, PriorityOutcome::granted, false },
    { "RealtimeKitRefusalIsToldOnce", impossibleRealTime, Service::refuses, PriorityOutcome::refused, true },
#endif
};

#if !JUCE_WINDOWS
/** A limit of the process as /proc/<pid>/limits shows it (its hard value), -1 when unreadable. */
long long hardLimitOf(int pid, const std::string& title)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line))
        if (line.rfind(title, 0) == 0)
        {
            long long soft = -1, hard = -1;
            if (std::sscanf(line.c_str() + title.size(), "%lld %lld", &soft, &hard) == 2)
                return hard;
        }
    return -1;
}
#endif

TEST_P(HelperPriority, TheContainerTellsOnceWhenTheHelperCouldNotGetRealTimePriority)
{
    const auto& c = GetParam();
#if !JUCE_WINDOWS
    ASSERT_FALSE(bus->address().empty()) << "no dbus-daemon to run a private bus";
    std::unique_ptr<test_support::FakeRealtimeKit> realtimeKit;
    if (c.service != Service::absent)
    {
        realtimeKit = std::make_unique<test_support::FakeRealtimeKit>(bus->address(), c.service == Service::grants);
        ASSERT_TRUE(realtimeKit->serving());
    }
#endif
    DialogScript script;
    auto container = std::make_unique<PluginContainerAudioProcessor>();
    container->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
    container->prepareToPlay(48000.0, 256);
    container->setRunInSeparateProcesses(true);
    container->setNonRealtime(true); // every block waits for its helper: the request is made whatever the load
    {
        StdoutCapture quiet;
        ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
        ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
    }
    for (int slot = 0; slot < 2; ++slot)
    {
        auto* isolated = dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(container->getPluginInstance(slot));
        ASSERT_NE(isolated, nullptr);
        isolated->getConnection().setSchedulingReader(c.hostThread);
    }

    StdoutCapture quiet;
    const auto logBefore = session_log::currentFile().loadFileAsString();
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    const auto outcomeOf = [&](int slot) {
        auto* isolated = dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(container->getPluginInstance(slot));
        return isolated->getConnection().priorityOutcome();
    };
    const auto expected = c.outcome;

    // Slot 1 plays, then slot 2: each helper makes the request in its first block.
    for (int slot = 0; slot < 2; ++slot)
    {
        if (slot == 1)
            container->setActivePlugin(1);
        for (int block = 0; block < 8; ++block)
            processLikeWrapper(*container, buffer, midi);
        // A service's answer is taken at the helper's next block: blocks go on while it is awaited.
        ASSERT_TRUE(panel_probe::pumpUntil(
            [&] {
                if (outcomeOf(slot) == expected)
                    return true;
                processLikeWrapper(*container, buffer, midi);
                return false;
            },
            20000))
            << "slot " << slot + 1 << ": outcome " << (int) outcomeOf(slot);
        // The display poll runs a few times after the outcome was published.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
    }
    // What the session log was told meanwhile (the console shows the same line when it is open).
    const auto text = session_log::currentFile().loadFileAsString().substring(logBefore.length());
    const auto told = juce::StringArray::fromLines(text);
    int lines = 0;
    for (const auto& line : told)
        if (line.contains("could not get the real-time priority"))
        {
            ++lines;
            EXPECT_TRUE(line.contains("slot 1") || line.contains("slot 2")) << line;
        }
    EXPECT_EQ(lines, c.told ? 1 : 0) << text;

#if !JUCE_WINDOWS
    if (realtimeKit != nullptr)
    {
        // Each helper asked once, for a thread of its own, within the service's limits, having
        // bounded its real-time CPU time as the service requires.
        const auto requests = realtimeKit->requests();
        ASSERT_EQ(requests.size(), 2u);
        for (int slot = 0; slot < 2; ++slot)
        {
            auto* isolated = dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(container->getPluginInstance(slot));
            const int helper = isolated->getConnection().processId();
            const auto asked = std::find_if(requests.begin(), requests.end(), [&](const auto& r) { return r.process == (std::uint64_t) helper; });
            ASSERT_NE(asked, requests.end()) << "slot " << slot + 1 << "'s helper " << helper << " asked nothing";
            EXPECT_NE(asked->thread, (std::uint64_t) helper) << "the processing thread, not the main one";
            EXPECT_TRUE(access(("/proc/" + std::to_string(helper) + "/task/" + std::to_string(asked->thread)).c_str(), F_OK) == 0)
                << "thread " << asked->thread << " is not one of the helper's";
            EXPECT_GE(asked->priority, 1u);
            EXPECT_LE(asked->priority, (std::uint32_t) test_support::FakeRealtimeKit::maxPriority);
            const auto rtTime = hardLimitOf(helper, "Max realtime timeout");
            EXPECT_GT(rtTime, 0);
            EXPECT_LE(rtTime, test_support::FakeRealtimeKit::maxRtTimeUsec);
        }
    }
#endif

    container.reset();
}

INSTANTIATE_TEST_SUITE_P(HostThreads, HelperPriority, ::testing::ValuesIn(helperCases), helperNameOf);
} // namespace
