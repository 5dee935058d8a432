// The real-time budget under a failing helper: a thread plays blocks at the block period, as a
// host's audio callback does, while a slot's helper hangs, dies or writes garbage over the region it
// shares with the host, as the slot heard or as the hot standby.
//
// The verdict is on what the container decides, which no scheduler can move: each wait for a
// helper, as the audio thread reports it (HelperWaitObserver), keeps to its slot's share of the
// callback and never sleeps past it; a helper that let a wait run out is not waited for again until
// it has caught up, so that each fault costs at most one callback its wait; and the slot heard has
// no silent block when it is not the one failing (by the samples). How long each callback took on
// the wall clock is printed beside it, a measurement of the machine as much as of the container
// (scripts/paced.sh shows it).
// Built as its own executable, so that the same cases run in the Debug and the Release tree.
#include "CrashProbe.h"
#include "FaultySynthFaults.h"
#include "container/PluginContainerAudioProcessor.h"
#include "isolation/CallbackBudget.h"
#include "isolation/HelperWaitObserver.h"
#include "isolation/IsolatedPluginInstance.h"
#include "rogue/RogueCases.h"
#include "support/FixtureFiles.h"
#include "support/HelperSupport.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <pthread.h>
 #include <sched.h>
 #include <time.h>
#endif

namespace
{
using Processor = PluginContainerAudioProcessor;
using Clock = std::chrono::steady_clock;
using pendulum::isolation::CallbackBudget;
using pendulum::isolation::HelperWaitObserver;
namespace faulty = pendulum::fixtures::faulty;

constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512; // 11.6 ms: the host's usual size
constexpr int blocksBeforeFault = 24;
constexpr int blocksAtLeast = 120;    // about 1.4 s: the fault, the hang limit (250 ms) and what follows
constexpr int blocksAfterOutcome = 24; // played once the helper is given up (and the switch made)
constexpr int blocksAtMost = 6000;     // about 70 s, whatever the machine's load makes of the run
constexpr float audible = 0.01f;

enum class Fault
{
    hang,    // the plugin never returns from its block
    die,     // the plugin writes through a null pointer: the helper dies of it
    garbage, // a rogue helper writes random bytes over the whole region
};

struct PacedCase
{
    Fault fault;
    bool standbyFails; // the hot standby fails; otherwise the slot being heard
    const char* name;
};

void PrintTo(const PacedCase& paced, std::ostream* out)
{
    *out << paced.name;
}

/** Runs the message loop until the condition holds or the time is up; the condition's last value. */
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (Clock::now() > end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    return true;
}

/** Asks for the real-time scheduling a host's audio thread has, where this process may have it. */
void becomeRealtimeLike()
{
#if !JUCE_WINDOWS
    sched_param parameters {};
    parameters.sched_priority = std::min(70, sched_get_priority_max(SCHED_FIFO));
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters); // without the right, it plays as it is
#else
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
#endif
}

double millisecondsOf(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

/** A share of the block period, as the budget computes it. */
Clock::duration shareOf(Clock::duration period, double fraction)
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, Clock::period>((double) period.count() * fraction));
}

/**
    What the audio thread reported of each callback: its start and the waits and looks for helpers
    in it, in their order. Recorded into room made beforehand (the observer runs inside the
    callback); read once the playing thread has ended.
*/
class WaitRecorder final : public HelperWaitObserver
{
public:
    static constexpr int maxEventsPerCallback = 8;

    struct Event
    {
        bool isWait = false;
        Wait wait;               // a wait's
        const void* connection = nullptr;
        bool answered = false;   // a wait's or a look's
    };

    struct Callback
    {
        Clock::time_point start;
        Clock::duration period {};
        int numEvents = 0;
        int eventsLeftOut = 0;
        Event events[maxEventsPerCallback];
    };

    explicit WaitRecorder(size_t capacity) : callbacks(capacity) {}

    /** The thread whose reports count: the one playing blocks (set before it plays). */
    void recordThread(std::thread::id id) { audioThread = id; }

    void callbackBegan(Clock::time_point start, Clock::duration period) noexcept override
    {
        if (!onAudioThread())
            return;
        if (numCallbacks >= callbacks.size())
        {
            ++callbacksLeftOut;
            return;
        }
        auto& callback = callbacks[numCallbacks++];
        callback.start = start;
        callback.period = period;
    }

    void waited(const Wait& wait) noexcept override
    {
        Event event;
        event.isWait = true;
        event.wait = wait;
        event.connection = wait.connection;
        event.answered = wait.answered;
        add(event);
    }

    void looked(const void* connection, bool answered) noexcept override
    {
        Event event;
        event.connection = connection;
        event.answered = answered;
        add(event);
    }

    size_t size() const { return numCallbacks; }
    const Callback& operator[](size_t index) const { return callbacks[index]; }
    int leftOut() const { return callbacksLeftOut + eventsOutsideACallback; }
    int fromOtherThreads() const { return otherThreadReports.load(); }

private:
    bool onAudioThread() noexcept
    {
        if (std::this_thread::get_id() == audioThread)
            return true;
        otherThreadReports.fetch_add(1);
        return false;
    }

    void add(const Event& event) noexcept
    {
        if (!onAudioThread())
            return;
        if (numCallbacks == 0)
        {
            ++eventsOutsideACallback;
            return;
        }
        auto& callback = callbacks[numCallbacks - 1];
        if (callback.numEvents < maxEventsPerCallback)
            callback.events[callback.numEvents++] = event;
        else
            ++callback.eventsLeftOut;
    }

    std::vector<Callback> callbacks;
    size_t numCallbacks = 0;
    int callbacksLeftOut = 0;
    int eventsOutsideACallback = 0;
    std::thread::id audioThread;
    std::atomic<int> otherThreadReports { 0 };
};

/** The CPU time the calling thread has used (0 where it is not known): the rest of a span was spent off the CPU. */
Clock::duration threadCpuTime()
{
#if !JUCE_WINDOWS
    timespec now {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec)
                                                           + std::chrono::nanoseconds(now.tv_nsec));
#endif
    return {};
}

/** What the paced thread saw of each block. */
struct BlockRecord
{
    Clock::time_point start;
    Clock::duration duration {};    // the whole callback, on the wall clock
    Clock::duration lockWait {};    // of it, taking the host's callback lock
    Clock::duration cpu {};         // of it, on the CPU
    float peak = 0.0f;
    int activeAfter = -1;
};

class PacedRealtime : public ::testing::TestWithParam<PacedCase>
{
protected:
    void SetUp() override
    {
        test_support::useHelper(PENDULUM_SLOT_HOST_PATH);
        container = std::make_unique<Processor>();
        container->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
        container->prepareToPlay(sampleRate, blockSize);
        container->setOption(Processor::optionAutoCrashRecovery, false); // nothing reloads while it is measured
        container->setOption(Processor::optionAutoSwitch, true);
        container->setNonRealtime(false);
    }

    void TearDown() override
    {
        HelperWaitObserver::install(nullptr);
        {
            StdoutCapture quiet;
            container.reset();
        }
        test_support::useHelper(PENDULUM_SLOT_HOST_PATH);
    }

    /** The faulty slot in a helper, the healthy one in this process (it is never waited for). */
    bool loadSlots(int faultySlot, Fault fault)
    {
        StdoutCapture quiet;
        container->setRunInSeparateProcesses(false);
        if (!container->loadPlugin(1 - faultySlot, FixtureFiles::path("PlainSynth"), {}))
            return false;
        container->setRunInSeparateProcesses(true);
        juce::String file = FixtureFiles::path(faulty::fileNames[fault == Fault::hang ? faulty::hangProcess : faulty::segfault]);
        if (fault == Fault::garbage)
        {
            test_support::setEnvironment(rogue::kVariable, rogue::randomRegion);
            test_support::useHelper(PENDULUM_ROGUE_HELPER_PATH);
            file = FixtureFiles::path("PlainSynth");
        }
        return container->loadPlugin(faultySlot, file, {}) && container->isSlotIsolated(faultySlot);
    }

    /** Makes the slot's helper fail in its next block. */
    bool strike(int slot, Fault fault)
    {
        auto* isolated = dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(container->getPluginInstance(slot));
        if (isolated == nullptr)
            return false;
        if (fault == Fault::garbage)
            return isolated->dispatch(rogue::armOpcode, 0, 0, 0.0f).ok;
        return isolated->dispatch(Vst2::effVendorSpecific, pendulum::fixtures::crash_probe::kCrashIndex, 0, 0.0f).ok;
    }

    /**
        Plays blocks at the block period on a thread of its own, a held note from the first, each
        callback watched by `recorder`. After blocksBeforeFault blocks, `fault` runs on this (the
        message) thread, which keeps its loop running meanwhile, as a host's does; once `outcome`
        holds, blocksAfterOutcome more blocks are played (blocksAtLeast in all at least). However
        long the machine's load makes each step, the run waits for it, up to blocksAtMost blocks.
    */
    std::vector<BlockRecord> playPaced(WaitRecorder& recorder, const std::function<void()>& fault,
                                       const std::function<bool()>& outcome)
    {
        std::vector<BlockRecord> records((size_t) blocksAtMost);
        std::atomic<int> played { 0 };
        std::atomic<int> lastBlock { blocksAtMost };
        const auto period = CallbackBudget::periodOf(blockSize, sampleRate);

        std::atomic<bool> observing { false };
        std::thread audio([&] {
            becomeRealtimeLike();
            recorder.recordThread(std::this_thread::get_id());
            HelperWaitObserver::install(&recorder);
            observing.store(true);
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize(256);
            auto next = Clock::now();
            for (int block = 0; block < lastBlock.load(std::memory_order_acquire); ++block)
            {
                midi.clear();
                if (block == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
                auto& record = records[(size_t) block];
                const auto cpuBefore = threadCpuTime();
                record.start = Clock::now();
                {
                    // As the framework's wrapper plays a block (see processLikeWrapper), the time
                    // it takes to get the callback lock told apart.
                    const juce::ScopedLock lock(container->getCallbackLock());
                    record.lockWait = Clock::now() - record.start;
                    buffer.clear();
                    if (!container->isSuspended())
                        container->processBlock(buffer, midi);
                }
                record.duration = Clock::now() - record.start;
                record.cpu = threadCpuTime() - cpuBefore;
                record.peak = buffer.getMagnitude(0, 0, blockSize);
                record.activeAfter = container->getActivePluginIndex();
                played.store(block + 1, std::memory_order_release);
                next += period;
                std::this_thread::sleep_until(next);
            }
            HelperWaitObserver::install(nullptr);
        });

        pumpUntil([&] { return played.load(std::memory_order_acquire) >= blocksBeforeFault; }, 60000);
        fault();
        pumpUntil(outcome, 30000);
        const int last = std::max(blocksAtLeast, played.load(std::memory_order_acquire) + blocksAfterOutcome);
        lastBlock.store(std::min(last, blocksAtMost), std::memory_order_release);
        pumpUntil([&] { return played.load(std::memory_order_acquire) >= lastBlock.load(); }, 120000);
        audio.join();
        EXPECT_TRUE(observing.load());
        records.resize((size_t) played.load());
        return records;
    }

    /** Each callback: its wall-clock duration, the time it spent waiting for helpers, its output. */
    static std::string describe(const std::vector<BlockRecord>& records, const WaitRecorder& recorder)
    {
        std::ostringstream text;
        for (size_t block = 0; block < records.size(); ++block)
        {
            text << block << ": " << millisecondsOf(records[block].duration) << " ms (lock "
                 << millisecondsOf(records[block].lockWait) << ", CPU " << millisecondsOf(records[block].cpu) << ")";
            if (block < recorder.size())
            {
                const auto& callback = recorder[block];
                for (int i = 0; i < callback.numEvents; ++i)
                {
                    const auto& event = callback.events[i];
                    if (event.isWait)
                        text << ", waited " << millisecondsOf(event.wait.ended - event.wait.began) << " ms from "
                             << millisecondsOf(event.wait.began - callback.start) << " ms ("
                             << (event.answered ? "answered" : "unanswered") << ", deadline at "
                             << millisecondsOf(event.wait.deadline - callback.start) << " ms)";
                    else
                        text << ", looked (" << (event.answered ? "caught up" : "still out") << ")";
                }
            }
            text << ", peak " << records[block].peak << ", slot " << records[block].activeAfter << "\n";
        }
        return text.str();
    }

    DialogScript script;
    std::unique_ptr<Processor> container;
};

TEST_P(PacedRealtime, EachFaultCostsAtMostOneCallbackItsWaitAndTheSlotHeardHasNoGapUnlessItFails)
{
    const auto& paced = GetParam();
    const int faultySlot = paced.standbyFails ? 1 : 0;
    ASSERT_TRUE(loadSlots(faultySlot, paced.fault));
    container->setHotStandby(true);
    ASSERT_EQ(container->getActivePluginIndex(), 0);
    ASSERT_EQ(container->getHotStandbySlot(), 1);
    auto* isolated = dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(container->getPluginInstance(faultySlot));
    ASSERT_NE(isolated, nullptr);
    auto& connection = isolated->getConnection();

    WaitRecorder recorder((size_t) blocksAtMost);
    bool struck = false;
    Clock::time_point struckAt;
    const auto records = playPaced(
        recorder,
        [&] {
            struck = strike(faultySlot, paced.fault);
            struckAt = Clock::now();
        },
        [&] { return connection.failed() && (paced.standbyFails || container->getActivePluginIndex() == 1); });
    // A helper may die of the fault in the block that comes before the dispatch's answer.
    ASSERT_TRUE(struck || (paced.fault == Fault::die && connection.failed()));
    ASSERT_EQ(recorder.size(), records.size()) << "each block is one callback, each callback begins its budget";
    ASSERT_EQ(recorder.leftOut(), 0);
    EXPECT_EQ(recorder.fromOtherThreads(), 0) << "only the audio thread played the helper's slot";

    // The waits, judged by what the container decided: each within the faulty slot's share of its
    // callback (the standby's eighth, the slot heard's three eighths; the other slot plays in this
    // process and is never waited for), no sleep allowed past it, and none for a helper that still
    // owes a block it was late with. From the strike on, at most one callback's wait runs out.
    const double share = paced.standbyFails ? CallbackBudget::standbyShare : CallbackBudget::activeShare;
    int waits = 0, unanswered = 0, looks = 0, callbacksSpentAfterStrike = 0, startedLate = 0;
    bool owesLateBlock = false;
    for (size_t block = 0; block < recorder.size(); ++block)
    {
        const auto& callback = recorder[block];
        EXPECT_EQ(callback.eventsLeftOut, 0) << "block " << block;
        const auto shareEnd = callback.start + shareOf(callback.period, share);
        const auto budgetEnd = callback.start + shareOf(callback.period, CallbackBudget::budgetShare);
        bool spentAfterStrike = false;
        for (int i = 0; i < callback.numEvents; ++i)
        {
            const auto& event = callback.events[i];
            EXPECT_EQ(event.connection, &connection) << "block " << block;
            if (!event.isWait)
            {
                ++looks;
                if (event.answered)
                    owesLateBlock = false;
                continue;
            }
            const auto& wait = event.wait;
            ++waits;
            EXPECT_FALSE(owesLateBlock) << "block " << block << " waited for a helper still owing a late block\n"
                                        << describe(records, recorder);
            EXPECT_LE(wait.deadline, shareEnd) << "block " << block << ": a wait past the slot's share\n"
                                               << describe(records, recorder);
            EXPECT_LE(wait.deadline, budgetEnd) << "block " << block;
            if (wait.sleeps > 0)
                EXPECT_LE(wait.latestWake, wait.deadline) << "block " << block << ": a sleep allowed past the deadline";
            EXPECT_GE(wait.began, callback.start) << "block " << block;
            if (wait.began > wait.deadline)
                ++startedLate; // the thread was held up before it: the wait is a look then
            if (!wait.answered)
            {
                ++unanswered;
                owesLateBlock = true;
                if (wait.began >= struckAt)
                    spentAfterStrike = true;
            }
        }
        if (spentAfterStrike)
            ++callbacksSpentAfterStrike;
    }
    EXPECT_GE(waits, 1) << "the helper's blocks are waited for, and each wait is told";
    EXPECT_GE(unanswered, 1) << "the fault ran out a wait\n" << describe(records, recorder);
    EXPECT_LE(callbacksSpentAfterStrike, 1) << describe(records, recorder);

    // The wall clock, as a measurement: callbacks over the budget of half the period, however the
    // machine's load made them so.
    const auto period = CallbackBudget::periodOf(blockSize, sampleRate);
    const auto budget = shareOf(period, CallbackBudget::budgetShare);
    const auto over = std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.duration > budget; });
    const auto longest = std::max_element(records.begin(), records.end(),
                                          [](const auto& a, const auto& b) { return a.duration < b.duration; });
    std::printf("   [%s] wall clock: %d of %d callbacks over the budget of %.2f ms, the longest %.2f ms; "
                "waits %d (%d unanswered, %d begun past their deadline), looks %d\n",
                paced.name, (int) over, (int) records.size(), millisecondsOf(budget), millisecondsOf(longest->duration),
                waits, unanswered, startedLate, looks);
    // Where the time of each callback over the budget went: taking the callback lock, waiting for
    // the helper, on the CPU, and the rest (the thread off the CPU, not waiting for anything of ours).
    for (size_t block = 0; block < records.size(); ++block)
    {
        const auto& record = records[block];
        if (record.duration <= budget)
            continue;
        Clock::duration waited {};
        const auto& callback = recorder[block];
        for (int i = 0; i < callback.numEvents; ++i)
            if (callback.events[i].isWait)
                waited += callback.events[i].wait.ended - callback.events[i].wait.began;
        std::printf("   [%s] over the budget: block %d, %.2f ms: callback lock %.2f ms, waits for the helper %.2f ms, "
                    "CPU %.2f ms\n",
                    paced.name, (int) block, millisecondsOf(record.duration), millisecondsOf(record.lockWait),
                    millisecondsOf(waited), millisecondsOf(record.cpu));
    }
    if (juce::SystemStats::getEnvironmentVariable("PENDULUM_PACED_DETAIL", {}).isNotEmpty())
        std::printf("%s", describe(records, recorder).c_str());

    // The helper failed (the hang found at the hang limit) and was given up.
    ASSERT_TRUE(connection.failed()) << describe(records, recorder);

    if (paced.standbyFails)
    {
        // The slot heard never stopped: every block after the note's attack sounds.
        for (size_t block = 1; block < records.size(); ++block)
            EXPECT_GT(records[block].peak, audible) << "block " << block << " of the slot heard is silent\n"
                                                    << describe(records, recorder);
        EXPECT_EQ(records.back().activeAfter, 0);
        return;
    }

    // The slot heard failed: the other one took over within the run, and sounds from the block of the
    // switch on (a hot standby plays the block the failed slot left), every block after it too.
    const auto switched = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.activeAfter == 1; });
    ASSERT_NE(switched, records.end()) << describe(records, recorder);
    const auto switchBlock = (size_t) (switched - records.begin());
    EXPECT_GE(switchBlock, (size_t) blocksBeforeFault - 1);
    for (auto block = switchBlock; block < records.size(); ++block)
        EXPECT_GT(records[block].peak, audible) << "block " << block << " after the switch is silent\n"
                                                << describe(records, recorder);
    // A dead or rogue helper is left for what it did, not found hung at the hang limit.
    if (paced.fault != Fault::hang)
        EXPECT_NE(connection.failureKind(), pendulum::isolation::SlotConnection::Failure::hung) << connection.failureCause();
}

INSTANTIATE_TEST_SUITE_P(EveryFault, PacedRealtime,
                         ::testing::Values(PacedCase { Fault::hang, false, "HungActive" },
                                           PacedCase { Fault::hang, true, "HungStandby" },
                                           PacedCase { Fault::die, false, "DyingActive" },
                                           PacedCase { Fault::die, true, "DyingStandby" },
                                           PacedCase { Fault::garbage, false, "GarbageFromActive" },
                                           PacedCase { Fault::garbage, true, "GarbageFromStandby" }),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
