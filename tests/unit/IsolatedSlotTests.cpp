// Slots whose plugin runs in a helper process: they play like in-process ones, and a plugin that
// crashes, aborts, exits, throws or hangs ends its helper, never the host.
#include "TestSize.h"
#include "FaultySynthFaults.h"
#include "Rendezvous.h"
#include "container/EventWords.h"
#include "container/PluginContainerAudioProcessor.h"
#include "crashwatch/AudioProcessorState.h"
#include "isolation/IsolatedPluginInstance.h"
#include "platform/HelperProcess.h"
#include "support/ConsoleProbe.h"
#include "support/ContainerTestAccess.h"
#include "support/AllocationCounter.h"
#include "support/CrashSupport.h"
#include "support/FixtureFiles.h"
#include "support/HelperSupport.h"
#include "support/ProcessControl.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <dirent.h>
 #include <pthread.h>
 #include <sched.h>
 #include <unistd.h>
#endif

namespace
{
using Processor = PluginContainerAudioProcessor;
using Msg = juce::MidiMessage;
namespace faulty = pendulum::fixtures::faulty;
constexpr int blockSize = 64;
constexpr double sampleRate = 44100.0;

using test_support::nullDereference;

/** Runs the message loop until the condition holds or the time is up; the condition's last value. */
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

#if JUCE_WINDOWS
/** The kind of an open handle ("Process", "Section", "Event", "Thread"...), "?" where it cannot be asked. */
std::string kindOfHandle(HANDLE handle)
{
    using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    constexpr int objectTypeInformation = 2;
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    // The answer starts with the kind's name as a counted UTF-16 string.
    struct Name
    {
        USHORT length, capacity;
        const wchar_t* text;
    };
    alignas(8) unsigned char answer[1024] = {};
    ULONG written = 0;
    const auto* name = reinterpret_cast<const Name*>(answer);
    if (query == nullptr || query(handle, objectTypeInformation, answer, sizeof answer, &written) != 0 || name->text == nullptr)
        return "?";
    return juce::String(name->text, (size_t) name->length / sizeof(wchar_t)).toStdString();
}

/**
    The process's open handles by kind. Wine answers GetProcessHandleCount with 0, so the handle
    table is probed value by value on every system.
*/
std::map<std::string, int> openHandleKinds()
{
    std::map<std::string, int> kinds;
    for (std::uintptr_t value = 4; value < (1u << 16); value += 4)
    {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++kinds[kindOfHandle(reinterpret_cast<HANDLE>(value))];
    }
    return kinds;
}

int total(const std::map<std::string, int>& kinds)
{
    int sum = 0;
    for (const auto& [kind, count] : kinds)
        sum += count;
    return sum;
}
#else
/** The process's open descriptors. */
int openDescriptorCount()
{
    int count = 0;
    if (auto* folder = opendir("/proc/self/fd"))
    {
        while (readdir(folder) != nullptr)
            ++count;
        closedir(folder);
    }
    return count;
}
#endif

using test_support::useHelper;

using test_support::processExists;

class IsolatedSlots : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { useHelper(PENDULUM_SLOT_HOST_PATH); }

    void SetUp() override
    {
        container = std::make_unique<Processor>();
        container->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
        container->prepareToPlay(sampleRate, blockSize);
        container->setRunInSeparateProcesses(true);
        container->setOption(Processor::optionAutoCrashRecovery, true);
        // Offline, a block waits for its helper (up to the hang limit): on a loaded machine a
        // real-time block may be late, and what is tested here is what a block sounds like. The
        // real-time rules have tests of their own.
        container->setNonRealtime(true);
    }

    void TearDown() override
    {
        StdoutCapture quiet;
        container.reset();
    }

    bool load(int slot, const juce::String& fixture)
    {
        StdoutCapture quiet;
        return container->loadPlugin(slot, FixtureFiles::path(fixture), {});
    }

    /** One block; returns its peak on channel 0. */
    float play(std::initializer_list<Msg> events = {}, juce::AudioBuffer<float>* out = nullptr)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        for (const auto& m : events)
            midi.addEvent(m, 0);
        processLikeWrapper(*container, buffer, midi);
        if (out != nullptr)
            out->makeCopyOf(buffer);
        return buffer.getMagnitude(0, 0, blockSize);
    }

    pendulum::isolation::IsolatedPluginInstance* isolated(int slot) const
    {
        return dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(container->getPluginInstance(slot));
    }

    FixtureFiles files;
    DialogScript script;
    std::unique_ptr<Processor> container;
};

TEST_F(IsolatedSlots, APluginInAHelperPlaysSampleForSampleAsInProcess)
{
    ASSERT_TRUE(load(0, "PlainSynth"));
    ASSERT_TRUE(container->isSlotIsolated(0));
    ASSERT_NE(isolated(0), nullptr);
    EXPECT_TRUE(processExists(isolated(0)->getConnection().processId()));
    isolated(0)->setOffline(true);

    container->setRunInSeparateProcesses(false);
    ASSERT_TRUE(load(1, "PlainSynth"));
    ASSERT_FALSE(container->isSlotIsolated(1));
    EXPECT_EQ(container->getPluginInstance(0)->getName(), container->getPluginInstance(1)->getName());
    EXPECT_EQ(container->getPluginInstance(0)->getParameters().size(),
              container->getPluginInstance(1)->getParameters().size());

    // The same notes into both, block by block, one slot after the other.
    const std::vector<std::vector<Msg>> score { { Msg::noteOn(1, 60, (juce::uint8) 100) },
                                                {},
                                                { Msg::noteOn(1, 67, (juce::uint8) 90) },
                                                {},
                                                { Msg::noteOff(1, 60) },
                                                {} };
    std::vector<juce::AudioBuffer<float>> outputs[2];
    for (int slot : { 0, 1 })
    {
        for (const auto& events : score)
        {
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            for (const auto& m : events)
                midi.addEvent(m, 0);
            buffer.clear();
            container->getPluginInstance(slot)->processBlock(buffer, midi);
            outputs[slot].push_back(buffer);
        }
    }

    for (size_t block = 0; block < score.size(); ++block)
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ(outputs[0][block].getSample(channel, i), outputs[1][block].getSample(channel, i))
                    << "block " << block << " channel " << channel << " sample " << i;
    EXPECT_GT(outputs[0][2].getMagnitude(0, 0, blockSize), 0.01f);
}

#if JUCE_WINDOWS
// Another part of the host may start a program of its own, with inheritance on, at any moment: no
// handle the container makes for a helper may be inheritable, not even while the helper starts.
// A thread looks at every handle value in use around the starts, over and over, while helpers
// start; then both slots play.
TEST_F(IsolatedSlots, NoHandleMadeForAHelperIsInheritableEvenWhileItStarts)
{
    // Handles take the lowest free values: a start's handles land below the probe's value plus
    // what a start opens. Those inheritable already (what the console handed this process) are not
    // the container's and are left out.
    const HANDLE probe = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(probe, nullptr);
    const auto top = reinterpret_cast<std::uintptr_t>(probe) + 4 * 1024;
    CloseHandle(probe);
    // The kinds a helper's start makes: its region (a section and events), its process, thread and
    // job. (The test's own output capture opens files the C run-time makes inheritable.)
    const auto inheritable = [](std::uintptr_t value) {
        DWORD flags = 0;
        if (!GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) || (flags & HANDLE_FLAG_INHERIT) == 0)
            return false;
        const auto kind = kindOfHandle(reinterpret_cast<HANDLE>(value));
        return kind == "Section" || kind == "Event" || kind == "Process" || kind == "Thread" || kind == "Job";
    };
    std::vector<bool> before(top / 4 + 1, false);
    for (std::uintptr_t value = 4; value <= top; value += 4)
        before[value / 4] = inheritable(value);

    std::atomic<bool> starting { true };
    std::atomic<int> passes { 0 };
    std::atomic<std::uintptr_t> seen { 0 };
    std::thread watcher([&] {
        while (starting.load())
        {
            for (std::uintptr_t value = 4; value <= top; value += 4)
                if (!before[value / 4] && inheritable(value))
                    seen.store(value);
            passes.fetch_add(1);
        }
    });
    // The watcher has gone over the whole range at least once before the first start.
    while (passes.load() < 1)
        std::this_thread::yield();

    // Six starts (a load into a loaded slot starts a new helper): a handle inheritable only while a
    // helper is created is seen in one of them whatever the timing of the looks.
    bool loaded = true;
    for (int start = 0; start < 6 && loaded; ++start)
        loaded = load(start % 2, "PlainSynth");
    const int passesDuringStarts = passes.load();
    starting.store(false);
    watcher.join();

    ASSERT_TRUE(loaded);
    ASSERT_TRUE(container->isSlotIsolated(0));
    ASSERT_TRUE(container->isSlotIsolated(1));
    EXPECT_GT(passesDuringStarts, 1) << "the handles were looked at while the helpers started";
    EXPECT_EQ(seen.load(), 0u) << "handle " << seen.load() << " was inheritable";
    for (std::uintptr_t value = 4; value <= top; value += 4)
        EXPECT_FALSE(!before[value / 4] && inheritable(value))
            << "handle " << value << " (" << kindOfHandle(reinterpret_cast<HANDLE>(value)) << ") is inheritable";

    // Both helpers have the region: each slot plays.
    for (int slot : { 0, 1 })
    {
        if (container->getActivePluginIndex() != slot)
            ASSERT_TRUE(container->setActivePlugin(slot));
        play({ Msg::noteOn(1, 60, (juce::uint8) 100) });
        float peak = 0.0f;
        for (int block = 0; block < 4; ++block)
            peak = std::max(peak, play());
        EXPECT_GT(peak, 0.01f) << "slot " << slot + 1;
        play({ Msg::noteOff(1, 60) });
    }
}
#endif

TEST_F(IsolatedSlots, ParametersProgramsAndStateTravelThroughTheHelper)
{
    ASSERT_TRUE(load(0, "PlainSynth"));
    auto* plugin = container->getPluginInstance(0);
    ASSERT_GT(plugin->getNumPrograms(), 2);
    ASSERT_GT(plugin->getParameters().size(), 1);

    plugin->setCurrentProgram(2);
    EXPECT_EQ(plugin->getCurrentProgram(), 2);
    EXPECT_FALSE(plugin->getProgramName(2).isEmpty());

    // The host's parameter call never waits for the helper: queued, then applied before the next block.
    container->setParameter(1, 0.25f);
    EXPECT_FLOAT_EQ(container->getParameter(1), 0.25f);
    play();
    EXPECT_FLOAT_EQ(plugin->getParameters()[1]->getValue(), 0.25f);

    // A snapshot of it (program, state block, parameters), given to another instance in another
    // helper, comes back from that one byte for byte.
    AudioProcessorState snapshot;
    snapshot.capture(*plugin);
    ASSERT_GT(snapshot.stateData.getSize(), 0u);
    EXPECT_EQ(snapshot.programIndex, 2);

    ASSERT_TRUE(load(1, "PlainSynth"));
    ASSERT_TRUE(container->isSlotIsolated(1));
    auto* other = container->getPluginInstance(1);
    snapshot.applyTo(*other);
    AudioProcessorState back;
    back.capture(*other);
    EXPECT_EQ(back.stateData, snapshot.stateData);
    EXPECT_EQ(back.programIndex, 2);
    ASSERT_EQ(back.parameterValues.size(), snapshot.parameterValues.size());
    for (int i = 0; i < back.parameterValues.size(); ++i)
        EXPECT_FLOAT_EQ(back.parameterValues[i], snapshot.parameterValues[i]) << "parameter " << i;
    EXPECT_FLOAT_EQ(other->getParameters()[1]->getValue(), 0.25f);
}

TEST_F(IsolatedSlots, ANewContainerRunsItsPluginsInHelperProcesses)
{
    Processor fresh;
    EXPECT_TRUE(fresh.getRunInSeparateProcesses());
    {
        StdoutCapture quiet;
        ASSERT_TRUE(fresh.loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
    }
    EXPECT_TRUE(fresh.isSlotIsolated(0));
    auto* helper = dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(fresh.getPluginInstance(0));
    ASSERT_NE(helper, nullptr);
    EXPECT_TRUE(processExists(helper->getConnection().processId()));
}

/**
    The choice travels with the project: written only when off (separateProcesses="0"), so a
    document of a container with the defaults has no such attribute, and a document without it
    (an older project's too) restores with separate processes on. Each document is restored into a
    container set the other way, which then loads the slot's plugin where the document says.
*/
TEST_F(IsolatedSlots, TheChoiceIsSavedWithTheProjectAndADocumentWithoutItRunsInHelpers)
{
    ASSERT_TRUE(load(0, "PlainSynth"));
    container->setWatchPeriodMs(100); // another attribute read by name, after this one
    const auto saveOf = [](Processor& from) {
        StdoutCapture quiet;
        juce::MemoryBlock block;
        from.getStateInformation(block);
        return block.toString();
    };

    // What the writer puts down, on and off.
    const auto on = saveOf(*container);
    EXPECT_FALSE(on.contains("separateProcesses")) << on;
    container->setRunInSeparateProcesses(false);
    const auto off = saveOf(*container);
    EXPECT_TRUE(off.contains(" separateProcesses=\"0\"")) << off;
    EXPECT_EQ(off.replace(" separateProcesses=\"0\"", ""), on) << "the attribute is the only difference";

    // What the reader makes of a document: the attribute is read by name, wherever it stands
    // among the attributes after those read by position (here after the watchdog's period).
    const auto moved = off.replace(" separateProcesses=\"0\" watchPeriodMs=\"100\"",
                                   " watchPeriodMs=\"100\" separateProcesses=\"0\"");
    ASSERT_NE(moved, off);
    struct Case
    {
        const char* name;
        juce::String document;
        bool separate;
    };
    const Case cases[] {
        { "a default container's (no attribute)", on, true },
        { "an in-process container's", off, false },
        { "one that says 1", off.replace(" separateProcesses=\"0\"", " separateProcesses=\"1\""), true },
        { "one that says 0 after another attribute read by name", moved, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Processor restored;
        restored.setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
        restored.setRunInSeparateProcesses(!c.separate);
        {
            StdoutCapture quiet;
            restored.setStateInformation(c.document.toRawUTF8(), (int) c.document.getNumBytesAsUTF8());
        }
        EXPECT_EQ(restored.getRunInSeparateProcesses(), c.separate);
        ASSERT_NE(restored.getPluginInstance(0), nullptr);
        EXPECT_EQ(restored.isSlotIsolated(0), c.separate);
        EXPECT_EQ(saveOf(restored), c.separate ? on : off) << "saved again as it was read";
    }
}

TEST_F(IsolatedSlots, WithoutItsHelperASlotLoadsInProcessAndSaysSo)
{
    useHelper("/nonexistent/pendulum-slot-host");
    const bool loaded = load(0, "PlainSynth");
    useHelper(PENDULUM_SLOT_HOST_PATH);

    ASSERT_TRUE(loaded);
    EXPECT_FALSE(container->isSlotIsolated(0));
    EXPECT_GT(play({ Msg::noteOn(1, 60, (juce::uint8) 100) }), 0.01f);
    EXPECT_TRUE(container->getLastEvent().text.startsWith("slot 1 runs inside the DAW, not in its own process: "))
        << container->getLastEvent().text;
}

TEST_F(IsolatedSlots, APluginThatCrashesWhileLoadingFailsTheLoadAndTheSlotKeepsWhatItHad)
{
    ASSERT_TRUE(load(0, "PlainSynth"));
    auto* before = container->getPluginInstance(0);

    EXPECT_FALSE(load(0, faulty::fileNames[faulty::crashAtLoad]));
    EXPECT_EQ(container->getPluginInstance(0), before);
    EXPECT_FALSE(container->isPluginCrashed(0));
    EXPECT_GT(play({ Msg::noteOn(1, 60, (juce::uint8) 100) }), 0.01f);
    EXPECT_TRUE(container->getLastEvent().text.contains("LoadCrashSynth"));
    EXPECT_TRUE(container->getLastEvent().text.contains(
        "it crashed while being scanned: " + pendulum::container::event_words::readableCause(nullDereference)))
        << container->getLastEvent().text;
}

//==================================================================================================
// A project whose active slot's plugin cannot be loaded where it is opened

enum class Unloadable
{
    crashesWhileLoading, // its helper ends while the plugin is created
    fileMissing,
    notAPlugin
};

struct OpeningCase
{
    Unloadable kind;
    const char* name;
    friend void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.name; }
};

class ProjectOpening : public IsolatedSlots, public ::testing::WithParamInterface<OpeningCase>
{
protected:
    /** Where the project says slot 0's plugin is, in this case. */
    juce::String slot0Path() const
    {
        switch (GetParam().kind)
        {
            case Unloadable::crashesWhileLoading: return FixtureFiles::path(faulty::fileNames[faulty::crashAtLoad]);
            case Unloadable::fileMissing: return FixtureFiles::path("PlainSynth") + ".not-here";
            case Unloadable::notAPlugin: return FixtureFiles::path("NotAPlugin");
        }
        return {};
    }
};

/**
    The project plays slot 1 (counted from 0 in the document) whose plugin cannot be loaded; slot 2
    holds a healthy synth. With the automatic switch on, slot 2 plays from the first block and the
    panel's line says why; off, nothing is switched. Either way the slot stays in the project as
    missing, and a save still names the project's active slot.
*/
TEST_P(ProjectOpening, TheOtherSlotPlaysWithTheAutomaticSwitchOnAndTheProjectKeepsItsActiveSlot)
{
    const auto original = files.freshCopy("PlainSynth");
    {
        StdoutCapture quiet;
        ASSERT_TRUE(container->loadPlugin(0, original, {}));
    }
    ASSERT_TRUE(load(1, "PlainSynth"));
    ASSERT_EQ(container->getActivePluginIndex(), 0);

    for (const bool autoSwitch : { true, false })
    {
        SCOPED_TRACE(autoSwitch ? "automatic switch on" : "automatic switch off");
        container->setOption(Processor::optionAutoSwitch, autoSwitch);
        juce::MemoryBlock saved;
        container->getStateInformation(saved);
        auto document = saved.toString();
        ASSERT_TRUE(document.contains(original));
        document = document.replace(original, slot0Path());

        // Opened by a new container, as a host opens the project.
        TearDown();
        SetUp();
        script.locateAnswer = LoadDialogs::LocateAnswer::no;
        {
            StdoutCapture quiet;
            const auto bytes = document.toStdString();
            container->setStateInformation(bytes.data(), (int) bytes.size());
        }

        EXPECT_TRUE(container->isPluginMissing(0));
        EXPECT_EQ(container->getPluginInstance(0), nullptr);
        ASSERT_NE(container->getPluginInstance(1), nullptr);
        EXPECT_FALSE(container->isPluginCrashed(1));

        const auto peak = play({ Msg::noteOn(1, 60, (juce::uint8) 100) });
        const juce::String why = "slot 1: the plugin could not be loaded: " + slot0Path();
        if (autoSwitch)
        {
            EXPECT_EQ(container->getActivePluginIndex(), 1);
            EXPECT_GT(peak, 0.01f) << "silent although slot 2 holds a healthy synth";
            EXPECT_EQ(container->getLastEvent().text, why + "; playing slot 2");
        }
        else
        {
            EXPECT_EQ(container->getActivePluginIndex(), 0);
            EXPECT_EQ(peak, 0.0f);
            EXPECT_EQ(container->getLastEvent().text, why);
        }

        // The project's choice and its plugin stay in it, to play where the plugin is.
        juce::MemoryBlock again;
        container->getStateInformation(again);
        EXPECT_TRUE(again.toString().contains("activePlugin=\"0\"")) << again.toString();
        EXPECT_TRUE(again.toString().contains(slot0Path()));

        // Put back for the next round: the project as it was, with the plugin that loads.
        TearDown();
        SetUp();
        {
            StdoutCapture quiet;
            ASSERT_TRUE(container->loadPlugin(0, original, {}));
        }
        ASSERT_TRUE(load(1, "PlainSynth"));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWayALoadFails, ProjectOpening,
                         ::testing::Values(OpeningCase { Unloadable::crashesWhileLoading, "CrashesWhileLoading" },
                                           OpeningCase { Unloadable::fileMissing, "FileMissing" },
                                           OpeningCase { Unloadable::notAPlugin, "NotAPlugin" }),
                         [](const auto& info) { return std::string(info.param.name); });

/** A user's choice after such an opening is the project's from then on. */
TEST_F(IsolatedSlots, AfterAnOpeningThatSwitchedTheUsersChoiceOfSlotIsSaved)
{
    const auto original = files.freshCopy("PlainSynth");
    {
        StdoutCapture quiet;
        ASSERT_TRUE(container->loadPlugin(0, original, {}));
    }
    ASSERT_TRUE(load(1, "PlainSynth"));
    juce::MemoryBlock saved;
    container->getStateInformation(saved);
    const auto document = saved.toString().replace(original, original + ".not-here").toStdString();

    TearDown();
    SetUp();
    script.locateAnswer = LoadDialogs::LocateAnswer::no;
    {
        StdoutCapture quiet;
        container->setStateInformation(document.data(), (int) document.size());
    }
    ASSERT_EQ(container->getActivePluginIndex(), 1);

    // Picking the slot that plays is a choice the save keeps.
    EXPECT_TRUE(container->setActivePlugin(1));
    juce::MemoryBlock chosen;
    container->getStateInformation(chosen);
    EXPECT_TRUE(chosen.toString().contains("activePlugin=\"1\"")) << chosen.toString();
}

//==================================================================================================
// Faults

struct FaultCase
{
    faulty::Fault fault;
    const char* cause;
};

class IsolatedFaults : public IsolatedSlots, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(IsolatedFaults, TheHostLivesTheStandbyPlaysFromTheFailingBlockAndTheSlotComesBackWithItsSnapshot)
{
    const auto& fault = GetParam();
    const juce::String fixture = faulty::fileNames[fault.fault];

    container->setOption(Processor::optionConsole, true);
    // A process that ends by itself is not declared hung first, however slowly it goes (a
    // sanitizer's run-time takes its time on the way out).
    if (fault.fault != faulty::hangProcess)
        container->setHangLimitMs(5000);
    ASSERT_TRUE(load(0, fixture));
    ASSERT_TRUE(load(1, "PlainSynth"));
    const auto helper = isolated(0)->getConnection().processId();

    // A program, a parameter and a state the recovery must bring back, saved with the project.
    container->getPluginInstance(0)->setCurrentProgram(1);
    container->setParameter(2, 0.75f);
    play();
    juce::MemoryBlock document;
    {
        StdoutCapture quiet;
        container->getStateInformation(document);
    }
    ASSERT_NE(container->getRecoveryState(0), nullptr);
    const auto snapshotState = container->getRecoveryState(0)->stateData;

    EXPECT_GT(play({ Msg::noteOn(1, 60, (juce::uint8) 100) }), 0.01f);

    // The crash note: the helper fails in this block, and the standby plays it (offline, a hang is
    // found once the block has waited for the hang limit).
    int silentBlocks = 0;
    float failingBlock = play({ Msg::noteOn(1, pendulum::fixtures::crash_probe::kCrashNote, (juce::uint8) 100) });
    while (container->getActivePluginIndex() == 0 && silentBlocks < 2000)
    {
        ++silentBlocks;
        failingBlock = play();
    }
    ASSERT_EQ(container->getActivePluginIndex(), 1) << "the standby took over";
    EXPECT_GT(failingBlock, 0.01f) << "the held note sounds from the standby in the block of the failure";
    EXPECT_EQ(silentBlocks, 0);
    EXPECT_TRUE(container->isPluginCrashed(0) || container->getPluginInstance(0) != isolated(0));
    EXPECT_GT(play(), 0.01f);

    // The message thread hears of it, names the cause and brings the plugin back in a new helper.
    bool heard = false, recovered = false, helperGone = false;
    juce::StringArray printed;
    {
        StdoutCapture quiet;
        printed = console_probe::linesOf([&] {
            heard = pumpUntil([&] { return container->getFailureCause(0).isNotEmpty(); });
            recovered = pumpUntil([&] { return isolated(0) != nullptr && !container->isPluginCrashed(0); });
            helperGone = pumpUntil([&] { return !processExists(helper); });
        });
    }
    ASSERT_TRUE(heard);
    EXPECT_EQ(container->getFailureCause(0), fault.cause);
    ASSERT_TRUE(recovered);
    EXPECT_NE(isolated(0)->getConnection().processId(), helper);
    EXPECT_TRUE(helperGone);
    EXPECT_TRUE(container->getLastEvent().text.contains("slot 1 crashed: " + pendulum::container::event_words::readableCause(fault.cause) + "; playing slot 2"))
        << container->getLastEvent().text;
    EXPECT_TRUE(container->getLastEvent().text.contains("reloaded in")) << container->getLastEvent().text;
    EXPECT_TRUE(printed.contains("Warning: plugin at index 0 in instance with name default instance seems to have crashed"));
    EXPECT_TRUE(printed.contains(juce::String("Plugin at index 0 in instance with name default instance: its process ended: ")
                                 + fault.cause))
        << printed.joinIntoString("\n");

    auto* back = container->getPluginInstance(0);
    EXPECT_EQ(back->getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ(back->getParameters()[2]->getValue(), 0.75f);
    juce::MemoryBlock state;
    back->getStateInformation(state);
    EXPECT_EQ(state, snapshotState);

    // The host process is still here, and so is the standby.
    EXPECT_GT(play(), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(EveryFault, IsolatedFaults,
                         ::testing::Values(FaultCase { faulty::segfault, nullDereference },
                                           FaultCase { faulty::abortCall, "aborted" },
                                           FaultCase { faulty::exitCall, "exited with code 3" },
                                           FaultCase { faulty::throwOut, "threw an exception" },
                                           FaultCase { faulty::hangProcess, "no answer for 250 ms" }),
                         [](const auto& info) { return juce::String(faulty::fileNames[info.param.fault]).toStdString(); });

} // namespace

namespace
{
namespace rendezvous = pendulum::fixtures::rendezvous;

struct HotStandbyCase
{
    bool activeIsolated, standbyIsolated;
    const char* name;
};

void PrintTo(const HotStandbyCase& hotCase, std::ostream* out)
{
    *out << hotCase.name;
}

class IsolatedHotStandby : public IsolatedSlots, public ::testing::WithParamInterface<HotStandbyCase>
{
protected:
    void SetUp() override
    {
        // A meeting point of this process's own, which the helpers find through their environment.
        name = "pendulum-rendezvous-" + juce::Uuid().toString().toStdString();
        test_support::setEnvironment(rendezvous::kVariable, name.c_str());
        shared = rendezvous::open(name);
        IsolatedSlots::SetUp();
    }

    void TearDown() override
    {
        IsolatedSlots::TearDown();
        rendezvous::unlink(name);
    }

    std::string name;
    rendezvous::Shared* shared = nullptr;
};

// A hot standby in a helper process plays each block while the active slot plays it, not after
// it: the two instances of the fixture meet inside the same block, which only works when both are
// playing at once. The same holds the other way round, for an active slot in a helper and a
// standby in this process, and for both in helpers.
TEST_P(IsolatedHotStandby, TheHelperPlaysItsSlotsBlockWhileTheOtherSlotPlaysIt)
{
    ASSERT_NE(shared, nullptr);
    container->setHangLimitMs(10000); // offline, a block may wait for a helper as long as the meeting takes
    for (int slot : { 0, 1 })
    {
        container->setRunInSeparateProcesses(slot == 0 ? GetParam().activeIsolated : GetParam().standbyIsolated);
        ASSERT_TRUE(load(slot, "RendezvousSynth"));
        ASSERT_EQ(container->isSlotIsolated(slot), slot == 0 ? GetParam().activeIsolated : GetParam().standbyIsolated);
    }
    container->setHotStandby(true);
    ASSERT_EQ(container->getActivePluginIndex(), 0);
    ASSERT_EQ(container->getHotStandbySlot(), 1);
    play({ Msg::noteOn(1, 60, (juce::uint8) 100) });

    constexpr int blocks = 16;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    float quietest = 1.0f;
    std::size_t allocations = 0;
    shared->armed.store(1);
    for (int block = 0; block < blocks; ++block)
    {
        midi.clear();
        if (block % 4 == 0)
            midi.addEvent(Msg::noteOn(1, 64 + block / 4, (juce::uint8) 90), blockSize / 2);
        {
            ScopedAllocationCount counter;
            processLikeWrapper(*container, buffer, midi);
            allocations += counter.allocations();
        }
        quietest = juce::jmin(quietest, buffer.getMagnitude(0, 0, blockSize));
    }
    shared->armed.store(0);

    EXPECT_EQ(shared->missed.load(), 0u) << "blocks in which one slot played while the other did not";
    EXPECT_EQ(shared->met.load(), 2u * blocks);
    EXPECT_GT(quietest, 0.01f); // the active slot was heard in every block
    if (ScopedAllocationCount::isAvailable())
        EXPECT_EQ(allocations, 0u) << "the blocks handed to the helpers and collected allocate nothing";
}

INSTANTIATE_TEST_SUITE_P(EitherOrBothInHelpers, IsolatedHotStandby,
                         ::testing::Values(HotStandbyCase { true, true, "BothIsolated" },
                                           HotStandbyCase { false, true, "StandbyIsolated" },
                                           HotStandbyCase { true, false, "ActiveIsolated" }),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace

namespace
{
TEST_F(IsolatedSlots, ASaveThatHangsInThePluginEndsWhenItsHelperStopsLivingAndWritesTheSlotFromWhatItKept)
{
    container->setLivenessLimitMs(1500);
    ASSERT_TRUE(load(0, faulty::fileNames[faulty::hangChunk]));
    ASSERT_TRUE(load(1, "PlainSynth"));
    EXPECT_GT(play({ Msg::noteOn(1, 60, (juce::uint8) 100) }), 0.01f);

    // The plugin never returns from its state call: the save waits for it as for any busy
    // plugin, as long as its helper shows life. Then the helper stops as a whole (before or
    // during the state call: the same to the save), the save ends at the liveness limit, the
    // helper is ended, and the document still has both slots.
    const int helper = isolated(0)->getConnection().processId();
    std::atomic<bool> saving { false };
    std::thread stopper([&] {
        while (!saving)
            std::this_thread::yield();
        test_support::stopProcess(helper);
    });
    juce::MemoryBlock document;
    {
        StdoutCapture quiet;
        saving = true;
        container->getStateInformation(document);
    }
    stopper.join();
    test_support::continueProcess(helper); // killed by now; never left stopped
    const auto text = document.toString();
    EXPECT_TRUE(text.contains("HangChunkSynth"));
    EXPECT_TRUE(text.contains("PlainSynth"));
    EXPECT_TRUE(container->isPluginCrashed(0));

    // The next block is the standby's, with the held note.
    EXPECT_GT(play(), 0.01f);
    EXPECT_EQ(container->getActivePluginIndex(), 1);
    {
        StdoutCapture quiet;
        ASSERT_TRUE(pumpUntil([&] { return container->getFailureCause(0).isNotEmpty(); }));
    }
    EXPECT_EQ(container->getFailureCause(0), "no sign of life for 1500 ms");
}

TEST_F(IsolatedSlots, InRealTimeAHungHelperPlaysSilenceWithoutHoldingTheBlockThenIsEndedAtTheHangLimit)
{
    container->setNonRealtime(false);
    ASSERT_TRUE(load(0, faulty::fileNames[faulty::hangProcess]));
    container->setRunInSeparateProcesses(false); // a standby that is never late, whatever the machine's load
    ASSERT_TRUE(load(1, "PlainSynth"));
    auto* hung = isolated(0);

    // Blocks come at the block period, as a host's do: a block after a late one does not wait for
    // the helper at all, so unpaced blocks would pass the hang limit's time in a rush of thousands.
    const auto period = std::chrono::microseconds((std::int64_t) (1.0e6 * blockSize / sampleRate));
    auto next = std::chrono::steady_clock::now();
    const auto playPaced = [&](std::initializer_list<Msg> events = {}) {
        next += period;
        const auto peak = play(events);
        std::this_thread::sleep_until(next);
        return peak;
    };

    playPaced({ Msg::noteOn(1, 60, (juce::uint8) 100) });
    // The fault's note must reach the helper: a block given while an earlier one is still out
    // keeps only its note-offs, and a fresh helper on a loaded machine may well be late at first.
    // So blocks go until one is answered in time.
    int warmUp = 0;
    for (auto late = hung->getConnection().lateBlocks(); warmUp < 1000; ++warmUp)
    {
        playPaced();
        const auto now = hung->getConnection().lateBlocks();
        if (now == late)
            break;
        late = now;
    }
    ASSERT_LT(warmUp, 1000) << "the helper never answered a block in time";
    playPaced({ Msg::noteOn(1, pendulum::fixtures::crash_probe::kCrashNote, (juce::uint8) 100) });

    // Every block after it returns on its own deadline, silent, until the hang limit has passed.
    int blocks = 0;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    while (container->getActivePluginIndex() == 0 && blocks < 5000)
    {
        playPaced();
        ++blocks;
    }
    const auto waited = juce::Time::getMillisecondCounterHiRes() - started;
    ASSERT_EQ(container->getActivePluginIndex(), 1)
        << "blocks " << blocks << ", " << waited << " ms, crashed " << container->isPluginCrashed(0) << ", failed "
        << hung->getConnection().failed() << ", late " << hung->getConnection().lateBlocks() << ", standby "
        << (container->getPluginInstance(1) != nullptr) << " crashed " << container->isPluginCrashed(1);
    EXPECT_GT(blocks, 1) << "a late block does not wait for the hang limit";
    EXPECT_GE(hung->getConnection().lateBlocks(), (std::uint64_t) blocks - 1);
    EXPECT_GE(waited, 150.0) << "declared hung only near the hang limit";
    EXPECT_GT(play(), 0.01f) << "the standby sounds the held note";
    {
        StdoutCapture quiet;
        ASSERT_TRUE(pumpUntil([&] { return container->getFailureCause(0).isNotEmpty(); }));
    }
    EXPECT_EQ(container->getFailureCause(0), "no answer for 250 ms");
}

TEST_F(IsolatedSlots, OfflineEveryBlockWaitsForTheHelperAndAHangIsStillFoundAndLeftInTheSameBlock)
{
    ASSERT_TRUE(load(0, faulty::fileNames[faulty::hangProcess]));
    ASSERT_TRUE(load(1, "PlainSynth"));

    for (int block = 0; block < 50; ++block)
        ASSERT_GT(play(block == 0 ? std::initializer_list<Msg> { Msg::noteOn(1, 60, (juce::uint8) 100) }
                                  : std::initializer_list<Msg> {}),
                  0.01f)
            << "block " << block;

    // The hang: the block waits up to the hang limit, then the standby plays it.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_GT(play({ Msg::noteOn(1, pendulum::fixtures::crash_probe::kCrashNote, (juce::uint8) 100) }), 0.01f);
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - started, 200.0);
    EXPECT_EQ(container->getActivePluginIndex(), 1);
    EXPECT_EQ(isolated(0) != nullptr ? isolated(0)->getConnection().lateBlocks() : 0u, 0u);
}

TEST_F(IsolatedSlots, ASwitchAskedForWhileABlockHandsItselfToTheStandbyIsNotMadeASecondTime)
{
    ASSERT_TRUE(load(0, faulty::fileNames[faulty::hangProcess]));
    container->setRunInSeparateProcesses(false);
    ASSERT_TRUE(load(1, "PlainSynth"));
    play({ Msg::noteOn(1, 60, (juce::uint8) 100) });

    // The block meets the hung helper and waits for it up to the hang limit; meanwhile the
    // watchdog (or the user) asks for the standby. The block switches there itself.
    juce::AudioBuffer<float> failing, next;
    std::atomic<bool> inBlock { false };
    std::thread audio([&] {
        // The block holds the callback lock from here to its end, as the host's wrapper does: a
        // switch asked for once it is in waits for it.
        const juce::ScopedLock lock(container->getCallbackLock());
        inBlock = true;
        play({ Msg::noteOn(1, pendulum::fixtures::crash_probe::kCrashNote, (juce::uint8) 100) }, &failing);
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!inBlock.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(inBlock.load()) << "the block never started";
    EXPECT_TRUE(container->setActivePlugin(1));
    audio.join();
    // No switch of its own after the block's: that would have suspended the processor (a silent
    // block for the host, which does not wait) and recorded a switch.
    EXPECT_FALSE(container->getLastEvent().text.contains("playing slot 2")) << container->getLastEvent().text;
    play({}, &next);

    ASSERT_EQ(container->getActivePluginIndex(), 1);
    EXPECT_GT(failing.getMagnitude(0, 0, blockSize), 0.01f);
    // The standby took the held notes over in the failing block; a second switch would strike
    // them again from the start of their waveform, and the next block would repeat this one.
    bool repeated = true;
    for (int i = 0; i < blockSize; ++i)
        repeated = repeated && failing.getSample(0, i) == next.getSample(0, i);
    EXPECT_FALSE(repeated) << "the notes were struck again";
}

TEST_F(IsolatedSlots, AHundredCrashesAndRestartsLeaveNoProcessAndNoDescriptorBehind)
{
    container->setOption(Processor::optionAutoSwitch, false);
    // A recovery follows the watchdog's tick: at its shortest period the hundred cycles take seconds, not minutes.
    container->setWatchPeriodMs(50);
    ASSERT_TRUE(load(0, faulty::fileNames[faulty::segfault]));
    play();

    // Counted once a few cycles have put in place what stays (threads of the container's own, whose
    // handles count on Windows).
    constexpr int warmUpCycles = 3;
#if JUCE_WINDOWS
    std::map<std::string, int> handles;
#else
    int descriptors = 0;
#endif
    // A crash a minute by the crash-loop guard's clock: each is a crash of its own, not a loop, so
    // every one is reloaded at once (the guard's limit has tests of its own).
    double now = 0.0;
    PluginContainerTestAccess::setRecoveryTiming(*container, [&] { return now; });

    std::vector<int> helpers;
    const int cycles = pendulum::test::heavyCount(100, 20);
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        now += 61000.0;
        if (cycle == warmUpCycles)
        {
#if JUCE_WINDOWS
            handles = openHandleKinds();
#else
            descriptors = openDescriptorCount();
#endif
        }
        ASSERT_NE(isolated(0), nullptr) << "cycle " << cycle;
        helpers.push_back(isolated(0)->getConnection().processId());
        play({ Msg::noteOn(1, pendulum::fixtures::crash_probe::kCrashNote, (juce::uint8) 100) });
        ASSERT_TRUE(container->isPluginCrashed(0)) << "cycle " << cycle;
        StdoutCapture quiet;
        ASSERT_TRUE(pumpUntil([&] { return isolated(0) != nullptr && !container->isPluginCrashed(0); }))
            << "cycle " << cycle;
    }

    for (const auto pid : helpers)
        EXPECT_FALSE(processExists(pid)) << "helper " << pid << " is still there (or was not reaped)";
    // The last helper ended may still be on its way out (its watcher, its handles).
#if JUCE_WINDOWS
    // What a helper's start and end open (its process, job and mapping) is all closed again. Each
    // cycle also makes five events and a thread; a few threads (and their objects) of the system's
    // own come and go under Wine, so the total may differ by a few, far fewer than a leak per cycle.
    constexpr int systemSlack = 8;
    std::map<std::string, int> open;
    const auto settled = [&] {
        open = openHandleKinds();
        return open["Process"] == handles["Process"] && open["Job"] == handles["Job"]
            && open["Section"] == handles["Section"] && total(open) <= total(handles) + systemSlack;
    };
    pumpUntil(settled);
    for (const char* kind : { "Process", "Job", "Section" })
        EXPECT_EQ(open[kind], handles[kind]) << kind << " handles";
    EXPECT_LE(total(open), total(handles) + systemSlack) << "handles of every kind";
    EXPECT_GT(handles["Section"] + handles["Event"], 0) << "the count sees the kinds a helper opens";
#else
    int open = 0;
    pumpUntil([&] { return (open = openDescriptorCount()) <= descriptors; });
    EXPECT_EQ(open, descriptors);
#endif
}
} // namespace

namespace
{
TEST_F(IsolatedSlots, AHelperOutlivesTheHostThreadThatStartedIt)
{
    // Plugin frameworks end and restart their message thread (on Linux, whenever a host opens or
    // sizes an editor itself); helpers started from it must live on, bound to the host process.
    std::unique_ptr<pendulum::isolation::SlotConnection> connection;
    juce::String error;
    [[maybe_unused]] long starterThread = 0;
    std::thread starter([&] {
#if !JUCE_WINDOWS
        starterThread = (long) gettid();
#endif
        connection = pendulum::isolation::SlotConnection::start(pendulum::isolation::SlotConnection::findHelper().getFullPathName(),
                                                                FixtureFiles::path("PlainSynth"), {}, &error);
    });
    starter.join();
    ASSERT_NE(connection, nullptr) << error;

#if !JUCE_WINDOWS
    // The thread is gone for good once the system no longer lists it: whatever its end sends the
    // helper (a parent-death signal is the thread's, not the process's) has been sent by then.
    ASSERT_TRUE(pumpUntil([&] { return !juce::File("/proc/self/task/" + juce::String(starterThread)).exists(); }, 20000));
#endif
    // A round trip after that point: a helper ended by the thread's end would not answer it.
    EXPECT_TRUE(connection->call(pendulum::isolation::Command::listPlugins).ok);
    EXPECT_FALSE(connection->failed()) << connection->failureCause();
    EXPECT_TRUE(processExists(connection->processId()));
}

// A helper that nothing could be set to watch (the system refused the thread) would end unnoticed:
// it is ended at once, the start fails with the reason, and no process is left behind.
TEST_F(IsolatedSlots, AHelperWhoseWatcherCannotStartIsEndedAndTheStartFails)
{
    pendulum::platform::refuseNextWatcherThread();
    juce::String error;
    auto connection = pendulum::isolation::SlotConnection::start(pendulum::isolation::SlotConnection::findHelper().getFullPathName(),
                                                                 FixtureFiles::path("PlainSynth"), {}, &error);
    EXPECT_EQ(connection, nullptr);
    EXPECT_TRUE(error.contains("no thread could be started to watch the helper")) << error;
    const int pid = error.fromFirstOccurrenceOf("(process ", false, false).getIntValue();
    ASSERT_GT(pid, 0) << error;
    EXPECT_TRUE(pumpUntil([&] { return !processExists(pid); }, 20000)) << "helper " << pid << " was left running";

    // The refusal was for that one start: the next helper starts and answers.
    connection = pendulum::isolation::SlotConnection::start(pendulum::isolation::SlotConnection::findHelper().getFullPathName(),
                                                            FixtureFiles::path("PlainSynth"), {}, &error);
    ASSERT_NE(connection, nullptr) << error;
    EXPECT_TRUE(connection->call(pendulum::isolation::Command::listPlugins).ok);
}
} // namespace

namespace
{
/** The calling thread at a higher priority than usual, where the system allows it; the value the probe reports for it. */
std::optional<float> raiseCallingThread()
{
#if JUCE_WINDOWS
    if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL) == 0)
        return std::nullopt;
    return (float) THREAD_PRIORITY_ABOVE_NORMAL;
#else
    sched_param parameters {};
    parameters.sched_priority = 3;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) != 0)
        return std::nullopt;
    return (float) (SCHED_FIFO * 1000 + 3);
#endif
}

TEST_F(IsolatedSlots, TheHelperPlaysWithTheDenormalHandlingAndPriorityOfTheHostsAudioThread)
{
    ASSERT_TRUE(load(0, "ThreadProbeSynth"));
    ASSERT_NE(isolated(0), nullptr);
    isolated(0)->setOffline(true);

    // What the probe plays on an audio thread of the host's, with and without denormals flushed.
    const auto playOn = [&](bool flushDenormals, bool raise, std::optional<float>& raisedTo) {
        juce::AudioBuffer<float> buffer(2, blockSize);
        std::thread audio([&] {
            if (raise)
                raisedTo = raiseCallingThread();
            juce::FloatVectorOperations::disableDenormalisedNumberSupport(flushDenormals);
            juce::MidiBuffer midi;
            buffer.clear();
            isolated(0)->processBlock(buffer, midi);
        });
        audio.join();
        return std::make_pair(buffer.getSample(0, 0), buffer.getSample(1, 0));
    };

    std::optional<float> raisedTo;
    const auto flushed = playOn(true, false, raisedTo);
    EXPECT_EQ(flushed.first, 1.0f);
    const auto plain = playOn(false, false, raisedTo);
    EXPECT_EQ(plain.first, 0.0f);

    // A new audio thread after a prepare (as hosts do): its priority reaches the helper too.
    isolated(0)->prepareToPlay(sampleRate, blockSize);
    const auto raised = playOn(false, true, raisedTo);
    if (!raisedTo)
        GTEST_SKIP() << "this process may not raise a thread's priority: the priority part is not shown";
    EXPECT_EQ(raised.second, *raisedTo);
    EXPECT_NE(raised.second, plain.second);
}
} // namespace

namespace
{
/**
    Closing the container asks both helpers to end at once and waits for them together: two plugins
    that each close only once the other has begun to close, and then take their time to write their
    settings, both finish (their last act leaves a mark), within one deadline, not two.
*/
TEST_F(IsolatedSlots, ClosingTheContainerEndsItsHelpersSideBySideAndLetsTheirPluginsFinishClosing)
{
    const auto markers = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("slow-close", "");
    ASSERT_TRUE(markers.createDirectory());
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup()
        {
            test_support::setEnvironment(faulty::kSlowCloseFolderVariable, "");
            folder.deleteRecursively();
        }
    } cleanup { markers };
    test_support::setEnvironment(faulty::kSlowCloseFolderVariable, markers.getFullPathName().toRawUTF8());

    ASSERT_TRUE(load(0, "SlowCloseSynth"));
    ASSERT_TRUE(load(1, "SlowCloseSynth"));
    ASSERT_NE(isolated(0), nullptr);
    ASSERT_NE(isolated(1), nullptr);
    const int pids[] = { isolated(0)->getConnection().processId(), isolated(1)->getConnection().processId() };
    ASSERT_TRUE(markers.getChildFile("armed").create());

    const auto start = std::chrono::steady_clock::now();
    {
        StdoutCapture quiet;
        container.reset();
    }
    const auto took = std::chrono::steady_clock::now() - start;

    for (const int pid : pids)
    {
        EXPECT_TRUE(markers.getChildFile("closed-" + juce::String(pid)).existsAsFile())
            << "the plugin in helper " << pid << " was killed before it had closed";
        EXPECT_FALSE(processExists(pid));
    }
    // Bounded by one deadline, with room for a loaded machine; one after the other takes at least two.
    EXPECT_LT(took, std::chrono::milliseconds(2 * pendulum::isolation::SlotConnection::closeTimeoutMs));
}

TEST_F(IsolatedSlots, AnAutomaticReloadStartsItsHelperInTheBackgroundAndAContainerClosedMeanwhileWaitsForNothing)
{
    // The slow plugin writes down when its creation starts and ends, by its helper's process id,
    // and waits in it while the test holds it (see FaultySynthFaults.h).
    const auto markers = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("slow-load", "");
    ASSERT_TRUE(markers.createDirectory());
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup()
        {
            test_support::setEnvironment(faulty::kSlowLoadFolderVariable, "");
            folder.deleteRecursively();
        }
    } cleanup { markers };
    test_support::setEnvironment(faulty::kSlowLoadFolderVariable, markers.getFullPathName().toRawUTF8());
    const auto startedHelpers = [&] {
        std::vector<int> pids;
        for (const auto& file : markers.findChildFiles(juce::File::findFiles, false, "started-*"))
            pids.push_back(file.getFileName().fromFirstOccurrenceOf("started-", false, false).getIntValue());
        return pids;
    };

    container->setHangLimitMs(5000); // a helper that dies is not declared hung first
    ASSERT_TRUE(load(0, "SlowLoadSegfaultSynth"));
    ASSERT_TRUE(load(1, "PlainSynth"));
    container->getPluginInstance(0)->setCurrentProgram(1);
    container->setParameter(2, 0.75f);
    {
        StdoutCapture quiet;
        juce::MemoryBlock document;
        container->getStateInformation(document);
    }
    const auto crash = [&] {
        const auto helper = isolated(0)->getConnection().processId();
        play({ Msg::noteOn(1, pendulum::fixtures::crash_probe::kCrashNote, (juce::uint8) 100) });
        StdoutCapture quiet;
        return pumpUntil([&] { return container->getFailureCause(0).isNotEmpty() && !processExists(helper); });
    };

    // The message thread hears of the crash and goes on at once: the plugin, 600 ms to create,
    // is started on another thread meanwhile (a reload on the message thread would be over by
    // the time the crash is told, the slot back and the event saying so).
    ASSERT_TRUE(crash());
    EXPECT_TRUE(container->isPluginCrashed(0));
    EXPECT_FALSE(container->getLastEvent().text.contains("reloaded")) << container->getLastEvent().text;
    EXPECT_EQ(container->getActivePluginIndex(), 1);
    EXPECT_GT(play(), 0.01f) << "the standby plays while the reload is under way";

    // Then the slot is back, with its snapshot, given once.
    bool recovered = false;
    juce::StringArray printed;
    {
        StdoutCapture quiet;
        printed = console_probe::linesOf([&] {
            recovered = pumpUntil([&] { return isolated(0) != nullptr && !container->isPluginCrashed(0); }, 10000);
        });
    }
    ASSERT_TRUE(recovered);
    EXPECT_TRUE(container->getLastEvent().text.contains("; playing slot 2; reloaded in")) << container->getLastEvent().text;
    EXPECT_EQ(container->getPluginInstance(0)->getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ(container->getPluginInstance(0)->getParameters()[2]->getValue(), 0.75f);
    EXPECT_EQ(printed.joinIntoString("\n").indexOf("Recovering plugin state..."),
              printed.joinIntoString("\n").lastIndexOf("Recovering plugin state..."));

    // Crashed again, and the container closed while the next start is under way, its plugin held
    // in its creation for as long as the test likes: the start is given up (its helper killed) and
    // the container goes without waiting for the plugin.
    container->setActivePlugin(0);
    const auto before = startedHelpers();
    ASSERT_TRUE(markers.getChildFile("hold").create());
    ASSERT_TRUE(crash());
    int starting = 0;
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto pid : startedHelpers())
            if (std::find(before.begin(), before.end(), pid) == before.end())
                starting = pid;
        return starting != 0;
    }, 20000)) << "no new start of the plugin";
    const auto created = markers.getChildFile("created-" + juce::String(starting));

    const auto closing = juce::Time::getMillisecondCounterHiRes();
    {
        StdoutCapture quiet;
        container.reset();
    }
    const auto closedMs = juce::Time::getMillisecondCounterHiRes() - closing;
    const bool createdBeforeTheCloseReturned = created.exists();
    ASSERT_TRUE(markers.getChildFile("hold").deleteFile());
    std::printf("closed in %.0f ms while the plugin was held in its creation (for the record)\n", closedMs);

    // A close that waited for the held creation would return at the earliest when the hold ends
    // (it waits for a plugin whose helper lives as long as it takes): half the time a helper is
    // given to become ready (SlotConnection::readyTimeoutMs) is far beyond what a close that
    // waits for nothing takes on any machine.
    EXPECT_LT(closedMs, pendulum::isolation::SlotConnection::readyTimeoutMs / 2.0) << "the close waited for the plugin's start";
    EXPECT_FALSE(createdBeforeTheCloseReturned) << "the close waited for the plugin's creation";
    EXPECT_TRUE(pumpUntil([&] { return !processExists(starting); }, 20000)) << "the abandoned start's helper is still there";
    EXPECT_FALSE(created.exists()) << "the abandoned start's helper went on to create the plugin";
}
} // namespace
