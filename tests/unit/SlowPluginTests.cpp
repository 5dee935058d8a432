// A slow plugin is not a dead one. A plugin in a helper process that is busy for longer than any
// fixed deadline would allow (starting, exporting its state, in its own dialog, changing its
// program) is waited for while its helper shows life, and the saved project holds what it did; a
// helper that stops showing life (the process stopped as a whole) is still ended within the
// liveness limit; the crash query is answered while the plugin is busy; and a start given up
// at any of its steps (its helper not ready yet among them) returns at once and leaves no helper.
#include "SlowSynthBusy.h"
#include "Vst2.h"
#include "TestSize.h"
#include "container/PluginContainerAudioProcessor.h"
#include "isolation/BackgroundPluginStart.h"
#include "isolation/IsolatedPluginInstance.h"
#include "rogue/RogueCases.h"
#include "support/FixtureFiles.h"
#include "support/HelperSupport.h"
#include "support/PanelProbe.h"
#include "support/ProcessControl.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Processor = PluginContainerAudioProcessor;
using Msg = juce::MidiMessage;
namespace slow = pendulum::fixtures::slow_synth;
using panel_probe::pumpUntil;
using test_support::processExists;

constexpr int blockSize = 64;
constexpr double sampleRate = 44100.0;
// The liveness limit the tests give their helpers: every busy case lasts well beyond it.
constexpr int livenessLimitMs = 1500;
// Generous bounds of waits that end as soon as their condition holds.
constexpr int patienceMs = 30000;

double millisecondsSince(double start)
{
    return juce::Time::getMillisecondCounterHiRes() - start;
}

void clearSlowVariables()
{
    for (const char* variable : { slow::kStartVariable, slow::kExportVariable, slow::kDialogVariable, slow::kProgramVariable })
        test_support::setEnvironment(variable, "");
}

class SlowHelpers : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test_support::useHelper(PENDULUM_SLOT_HOST_PATH); }

    void SetUp() override
    {
        clearSlowVariables();
        container = makeContainer();
    }

    void TearDown() override
    {
        clearSlowVariables();
        StdoutCapture quiet;
        container.reset();
    }

    std::unique_ptr<Processor> makeContainer()
    {
        auto made = std::make_unique<Processor>();
        made->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
        made->prepareToPlay(sampleRate, blockSize);
        made->setRunInSeparateProcesses(true);
        made->setLivenessLimitMs(livenessLimitMs);
        return made;
    }

    bool load(Processor& into, int slot, const juce::String& fixture)
    {
        StdoutCapture quiet;
        return into.loadPlugin(slot, FixtureFiles::path(fixture), {});
    }

    juce::MemoryBlock save()
    {
        StdoutCapture quiet;
        juce::MemoryBlock document;
        container->getStateInformation(document);
        return document;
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

    pendulum::isolation::IsolatedPluginInstance* isolated(int slot) const
    {
        return dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(container->getPluginInstance(slot));
    }

    DialogScript script;
    std::unique_ptr<Processor> container;
};

//==================================================================================================
enum class Busy
{
    start,
    stateExport,
    dialog,
    programChange,
};

struct SlowCase
{
    Busy busy;
    const char* variable;
    int fullMs;    // the plain lane: longer than any fixed deadline would allow
    int reducedMs; // the sanitizer and Wine lanes: still well beyond the liveness limit
    const char* name;
};

void PrintTo(const SlowCase& slowCase, std::ostream* out)
{
    *out << slowCase.name;
}

class SlowButHealthy : public SlowHelpers, public ::testing::WithParamInterface<SlowCase>
{
};

TEST_P(SlowButHealthy, TheHelperIsWaitedForAndLivesAndTheSavedProjectHoldsTheFreshState)
{
    const auto& slowCase = GetParam();
    const int busyMs = pendulum::test::heavyCount(slowCase.fullMs, slowCase.reducedMs);
    ASSERT_GT(busyMs, 2 * livenessLimitMs) << "a case within the liveness limit would show nothing";
    test_support::setEnvironment(slowCase.variable, std::to_string(busyMs).c_str());

    const auto loading = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE(load(*container, 0, "SlowSynth"));
    const auto loadMs = millisecondsSince(loading);
    auto* plugin = isolated(0);
    ASSERT_NE(plugin, nullptr);
    auto& connection = plugin->getConnection();
    const int helper = connection.processId();

    // An edit since the last save, which the plugin must still hold when it is saved.
    container->setParameter(1, 0.375f);

    double busyTookMs = 0.0;
    juce::MemoryBlock document;
    const auto busyStart = juce::Time::getMillisecondCounterHiRes();
    switch (slowCase.busy)
    {
    case Busy::start:
        busyTookMs = loadMs;
        document = save();
        break;
    case Busy::stateExport:
        document = save();
        busyTookMs = millisecondsSince(busyStart);
        break;
    case Busy::dialog:
        EXPECT_EQ(plugin->dispatch(Vst2::effVendorSpecific, slow::kDialogOpcode, 0, 0.0f).result, 1);
        busyTookMs = millisecondsSince(busyStart);
        document = save();
        break;
    case Busy::programChange:
        container->getPluginInstance(0)->setCurrentProgram(2);
        busyTookMs = millisecondsSince(busyStart);
        document = save();
        break;
    }

    // The plugin really was busy that long, and its helper was waited for, not ended.
    EXPECT_GE(busyTookMs, busyMs);
    EXPECT_FALSE(connection.failed()) << connection.failureCause();
    EXPECT_FALSE(container->isPluginCrashed(0));
    EXPECT_TRUE(processExists(helper));
    EXPECT_EQ(isolated(0), plugin) << "the slot kept its plugin";

    // The saved project holds the fresh state: opened by a new container, the plugin no longer slow.
    clearSlowVariables();
    auto opened = makeContainer();
    {
        StdoutCapture quiet;
        opened->setStateInformation(document.getData(), (int) document.getSize());
    }
    auto* back = opened->getPluginInstance(0);
    ASSERT_NE(back, nullptr) << document.toString();
    EXPECT_FLOAT_EQ(back->getParameters()[1]->getValue(), 0.375f);
    if (slowCase.busy == Busy::programChange)
        EXPECT_EQ(back->getCurrentProgram(), 2);
    StdoutCapture quiet;
    opened.reset();
}

INSTANTIATE_TEST_SUITE_P(LongerThanAnyDeadline, SlowButHealthy,
                         ::testing::Values(SlowCase { Busy::start, slow::kStartVariable, 8000, 4000, "Start8s" },
                                           SlowCase { Busy::stateExport, slow::kExportVariable, 7000, 4000, "StateExport7s" },
                                           SlowCase { Busy::dialog, slow::kDialogVariable, 10000, 4000, "Dialog10s" },
                                           SlowCase { Busy::programChange, slow::kProgramVariable, 8000, 4000,
                                                      "ProgramChange8s" }),
                         [](const auto& info) { return std::string(info.param.name); });

//==================================================================================================
TEST_F(SlowHelpers, TheCrashQueryLifeSignsAndParameterTextsAreAnsweredWhileThePluginIsBusyInItsDialog)
{
    const int busyMs = pendulum::test::heavyCount(10000, 4000);
    test_support::setEnvironment(slow::kDialogVariable, std::to_string(busyMs).c_str());
    ASSERT_TRUE(load(*container, 0, "SlowSynth"));
    auto* plugin = isolated(0);
    ASSERT_NE(plugin, nullptr);
    auto& connection = plugin->getConnection();
    // On the message thread the text is the plugin's own, asked of it.
    const auto text = container->getParameterText(1);
    EXPECT_EQ(text, "0.50");

    // The dialog keeps the helper's message thread busy, on a thread of the test's.
    std::atomic<bool> entered { false }, returned { false };
    std::thread dialog([&] {
        entered = true;
        plugin->dispatch(Vst2::effVendorSpecific, slow::kDialogOpcode, 0, 0.0f);
        returned = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return entered.load(); }, patienceMs));

    // A parameter's text asked from another thread (as the host's audio thread may) is the one
    // brought before, without a round trip to the busy helper.
    juce::String textElsewhere;
    std::thread host([&] { textElsewhere = container->getParameterText(1); });
    host.join();
    EXPECT_FALSE(returned.load()) << "the text waited for the plugin's dialog";
    EXPECT_EQ(textElsewhere, text);

    // Asked again and again while the dialog is open: every answer comes before it closes.
    int answers = 0;
    while (!returned && answers < 10)
    {
        EXPECT_FALSE(connection.queryCrash()) << "the busy plugin does not report a crash";
        EXPECT_TRUE(connection.showsLife());
        if (!returned)
            ++answers;
    }
    dialog.join();
    EXPECT_GE(answers, 1) << "no answer came while the plugin was busy in its dialog";
    EXPECT_FALSE(connection.failed()) << connection.failureCause();
}

//==================================================================================================
enum class Meeting
{
    command, // a save waits for it
    idle,    // nothing waits for it: the watchdog finds it
};

class StoppedHelpers : public SlowHelpers, public ::testing::WithParamInterface<Meeting>
{
};

TEST_P(StoppedHelpers, AHelperWhoseHeartbeatStopsIsEndedWithinTheLivenessLimitAndTheOtherSlotPlays)
{
    ASSERT_TRUE(load(*container, 0, "PlainSynth"));
    container->setRunInSeparateProcesses(false);
    ASSERT_TRUE(load(*container, 1, "PlainSynth"));
    auto* stopped = isolated(0);
    ASSERT_NE(stopped, nullptr);
    const int helper = stopped->getConnection().processId();
    // Only its heartbeat tells here: a block still out when it stops (late on a busy machine)
    // would otherwise end it first, at the hang limit.
    container->setHangLimitMs(60000);
    play({ Msg::noteOn(1, 60, (juce::uint8) 100) });

    ASSERT_TRUE(test_support::stopProcess(helper));
    struct GoOn // whatever the verdict, the helper is not left stopped
    {
        int pid;
        ~GoOn() { test_support::continueProcess(pid); }
    } goOn { helper };

    const auto stoppedAt = juce::Time::getMillisecondCounterHiRes();
    if (GetParam() == Meeting::command)
    {
        const auto document = save().toString();
        EXPECT_TRUE(stopped->getConnection().failed()) << "the save returned without its helper's answer";
        EXPECT_TRUE(document.contains("PlainSynth")) << document;
    }
    {
        StdoutCapture quiet;
        ASSERT_TRUE(pumpUntil([&] { return container->getFailureCause(0).isNotEmpty(); }, patienceMs));
    }
    EXPECT_GE(millisecondsSince(stoppedAt), livenessLimitMs) << "ended before its heartbeat had been silent long enough";
    EXPECT_EQ(container->getFailureCause(0), "no sign of life for " + juce::String(livenessLimitMs) + " ms");
    EXPECT_TRUE(container->isPluginCrashed(0));
    EXPECT_TRUE(pumpUntil([&] { return !processExists(helper); }, patienceMs)) << "the stopped helper is still there";

    // The other slot plays, with the held note.
    play();
    EXPECT_EQ(container->getActivePluginIndex(), 1);
    EXPECT_GT(play(), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(WaitedForOrNot, StoppedHelpers, ::testing::Values(Meeting::command, Meeting::idle),
                         [](const auto& info) { return info.param == Meeting::command ? "DuringASave" : "WhileIdle"; });

//==================================================================================================
TEST(BackgroundStart, GivenUpWhileItsHelperIsNotReadyYetItReturnsAtOnceAndLeavesNoHelper)
{
    // A helper that maps its region and never serves it, as one whose process is slow to start
    // (it writes down its process id first: see RogueCases.h).
    const auto markers = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("slow-ready", "");
    ASSERT_TRUE(markers.createDirectory());
    struct Restore
    {
        juce::File folder;
        ~Restore()
        {
            test_support::setEnvironment(rogue::kVariable, "");
            test_support::setEnvironment(rogue::kMarkerFolderVariable, "");
            test_support::useHelper(PENDULUM_SLOT_HOST_PATH);
            folder.deleteRecursively();
        }
    } restore { markers };
    test_support::useHelper(PENDULUM_ROGUE_HELPER_PATH);
    test_support::setEnvironment(rogue::kVariable, rogue::neverReady);
    test_support::setEnvironment(rogue::kMarkerFolderVariable, markers.getFullPathName().toRawUTF8());

    std::atomic<bool> finished { false };
    auto start = std::make_unique<pendulum::isolation::BackgroundPluginStart>(
        FixtureFiles::path("PlainSynth"), juce::String(), sampleRate, blockSize, nullptr, [&] { finished = true; });
    int helper = 0;
    ASSERT_TRUE(pumpUntil([&] {
        const auto started = markers.findChildFiles(juce::File::findFiles, false, "started-*");
        if (!started.isEmpty())
            helper = started[0].getFileName().fromFirstOccurrenceOf("started-", false, false).getIntValue();
        return helper != 0;
    }, patienceMs)) << "the helper never started";
    EXPECT_FALSE(finished.load());

    // Given up (the container that started it closes): the start ends at once, not when the
    // helper's time to become ready runs out.
    const auto closing = juce::Time::getMillisecondCounterHiRes();
    start.reset();
    const auto closedMs = millisecondsSince(closing);
    std::printf("a start given up before its helper was ready returned in %.0f ms (for the record)\n", closedMs);
    EXPECT_LT(closedMs, pendulum::isolation::SlotConnection::readyTimeoutMs / 2.0) << "the close waited for the helper";
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(pumpUntil([&] { return !processExists(helper); }, patienceMs)) << "the abandoned start's helper is still there";
}

//==================================================================================================
// A start given up at each of its steps: the creation is held at the step (its stage observer, or
// the set-up it was given, waits there until the start has been given up), then goes on. The
// start ends, tells it is done, hands over nothing and leaves no helper; under ThreadSanitizer,
// the give-up from this thread meets the creating thread at that step without a race (the
// connection it kills is never one the creating thread destroyed).
enum class GivenUpAt
{
    launched, // the helper's process started, not ready yet
    ready,    // before the plugin is loaded
    loaded,   // between the connection leaving the start and an instance taking it
    created,  // the instance holds the connection
    settingUp, // in the set-up it was given (a recovery's snapshot)
    done,     // after it has finished, before anyone took its plugin
};

struct GivenUpCase
{
    GivenUpAt at;
    const char* name;
};

class BackgroundStartGivenUp : public ::testing::TestWithParam<GivenUpCase>
{
protected:
    static void SetUpTestSuite() { test_support::useHelper(PENDULUM_SLOT_HOST_PATH); }
};

TEST_P(BackgroundStartGivenUp, ItEndsAtOnceHandsOverNothingAndLeavesNoHelper)
{
    using pendulum::isolation::BackgroundPluginStart;
    using pendulum::isolation::IsolatedPluginLoader;
    using pendulum::isolation::SlotConnection;
    const auto at = GetParam().at;

    // The creating thread's side: where it is held, the helper's process id, and the give-up it waits for.
    std::atomic<bool> held { false };
    std::atomic<int> helper { 0 };
    std::atomic<bool> sawGiveUp { false };
    std::atomic<bool> finished { false };
    const auto waitForGiveUp = [&](const std::function<bool()>& givenUp) {
        held.store(true);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
        while (!givenUp() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawGiveUp.store(givenUp());
    };
    const auto stageOf = [](GivenUpAt point) {
        switch (point)
        {
        case GivenUpAt::launched: return IsolatedPluginLoader::Stage::launched;
        case GivenUpAt::ready: return IsolatedPluginLoader::Stage::ready;
        case GivenUpAt::loaded: return IsolatedPluginLoader::Stage::loaded;
        default: return IsolatedPluginLoader::Stage::created;
        }
    };
    const bool heldByStage = at != GivenUpAt::settingUp && at != GivenUpAt::done;
    // Each step the creation reaches once it has been given up must find its helper given up too.
    std::atomic<int> liveAfterGiveUp { 0 };
    auto observer = [&](IsolatedPluginLoader::Stage stage, IsolatedPluginLoader& loader, SlotConnection& connection) {
        helper.store(connection.processId());
        if (sawGiveUp.load() && !connection.failed())
            ++liveAfterGiveUp;
        if (heldByStage && stage == stageOf(at))
            waitForGiveUp([&] { return loader.isAbandoned(); });
    };
    const auto setUp = [&](juce::AudioPluginInstance& instance) {
        auto* isolated = dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(&instance);
        const auto failed = [isolated] { return isolated == nullptr || isolated->getConnection().failed(); };
        if (sawGiveUp.load() && !failed())
            ++liveAfterGiveUp;
        if (at == GivenUpAt::settingUp)
            waitForGiveUp(failed);
    };

    auto start = std::make_unique<BackgroundPluginStart>(FixtureFiles::path("PlainSynth"), juce::String(), sampleRate,
                                                         blockSize, setUp, [&] { finished = true; }, observer);
    if (at == GivenUpAt::done)
    {
        ASSERT_TRUE(pumpUntil([&] { return start->isDone(); }, patienceMs)) << "the start never finished";
    }
    else
    {
        ASSERT_TRUE(pumpUntil([&] { return held.load(); }, patienceMs)) << "the start never reached its step";
    }
    EXPECT_NE(helper.load(), 0);

    // Given up (the container that started it closes) from this thread while the creating one is held.
    start.reset();
    EXPECT_TRUE(finished.load()) << "the start did not end";
    if (heldByStage || at == GivenUpAt::settingUp)
        EXPECT_TRUE(sawGiveUp.load()) << "the creating thread never saw the start given up";
    EXPECT_EQ(liveAfterGiveUp.load(), 0) << "the creation went on with a live helper after it was given up";
    if (helper.load() != 0)
        EXPECT_TRUE(pumpUntil([&] { return !processExists(helper.load()); }, patienceMs))
            << "the abandoned start's helper is still there";
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, BackgroundStartGivenUp,
                         ::testing::Values(GivenUpCase { GivenUpAt::launched, "Launched" },
                                           GivenUpCase { GivenUpAt::ready, "Ready" },
                                           GivenUpCase { GivenUpAt::loaded, "Loaded" },
                                           GivenUpCase { GivenUpAt::created, "Created" },
                                           GivenUpCase { GivenUpAt::settingUp, "SettingUp" },
                                           GivenUpCase { GivenUpAt::done, "Done" }),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
