// The real-time budget, measured: a thread plays blocks at the block period, as a host's audio
// callback does, and times each callback with a monotonic clock while a slot's helper hangs, dies
// or writes garbage over the region it shares with the host. The measurement is the subject: each
// callback's duration is compared with the budget (half the block period), and at most one may go
// over it, whatever the fault. The slot being heard keeps sounding when it is not the one failing.
// Built as its own executable, so that the same cases run in the Debug and the Release tree.
#include "CrashProbe.h"
#include "FaultySynthFaults.h"
#include "container/PluginContainerAudioProcessor.h"
#include "isolation/CallbackBudget.h"
#include "isolation/IsolatedPluginInstance.h"
#include "rogue/RogueCases.h"
#include "support/FixtureFiles.h"
#include "support/HelperSupport.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"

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
#endif

namespace
{
using Processor = PluginContainerAudioProcessor;
using Clock = std::chrono::steady_clock;
using pendulum::isolation::CallbackBudget;
namespace faulty = pendulum::fixtures::faulty;

constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512; // 11.6 ms: the host's usual size, and room for a measurement
constexpr int blocksBeforeFault = 24;
constexpr int blocksInAll = 120; // about 1.4 s: the fault, the hang limit (250 ms) and what follows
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

/** What the paced thread saw of each block. */
struct BlockRecord
{
    double durationMs = 0.0;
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
        {
            StdoutCapture quiet;
            container.reset();
        }
        test_support::useHelper(PENDULUM_SLOT_HOST_PATH);
    }

    /** The faulty slot in a helper, the healthy one in this process (it is never late, whatever the machine's load). */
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
        Plays blocksInAll blocks at the block period on a thread of its own, a held note from the
        first; after blocksBeforeFault blocks, `fault` runs on this (the message) thread, which
        keeps its loop running meanwhile, as a host's does.
    */
    std::vector<BlockRecord> playPaced(const std::function<void()>& fault)
    {
        std::vector<BlockRecord> records((size_t) blocksInAll);
        std::atomic<int> played { 0 };
        const auto period = CallbackBudget::periodOf(blockSize, sampleRate);

        std::thread audio([&] {
            becomeRealtimeLike();
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize(256);
            auto next = Clock::now();
            for (int block = 0; block < blocksInAll; ++block)
            {
                midi.clear();
                if (block == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
                const auto start = Clock::now();
                processLikeWrapper(*container, buffer, midi);
                const auto end = Clock::now();
                auto& record = records[(size_t) block];
                record.durationMs = std::chrono::duration<double, std::milli>(end - start).count();
                record.peak = buffer.getMagnitude(0, 0, blockSize);
                record.activeAfter = container->getActivePluginIndex();
                played.store(block + 1, std::memory_order_release);
                next += period;
                std::this_thread::sleep_until(next);
            }
        });

        pumpUntil([&] { return played.load(std::memory_order_acquire) >= blocksBeforeFault; }, 30000);
        fault();
        pumpUntil([&] { return played.load(std::memory_order_acquire) >= blocksInAll; }, 60000);
        audio.join();
        return records;
    }

    static std::string describe(const std::vector<BlockRecord>& records)
    {
        std::ostringstream text;
        for (size_t block = 0; block < records.size(); ++block)
            text << block << ": " << records[block].durationMs << " ms, peak " << records[block].peak << ", slot "
                 << records[block].activeAfter << "\n";
        return text.str();
    }

    DialogScript script;
    std::unique_ptr<Processor> container;
};

TEST_P(PacedRealtime, AtMostOneCallbackGoesOverTheBudgetAndTheSlotHeardHasNoGapUnlessItFails)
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

    bool struck = false;
    const auto records = playPaced([&] { struck = strike(faultySlot, paced.fault); });
    ASSERT_TRUE(struck);

    // The subject: each callback against the budget, at most one over it.
    const double budgetMs = std::chrono::duration<double, std::milli>(CallbackBudget::periodOf(blockSize, sampleRate)).count()
                          * CallbackBudget::budgetShare;
    const auto over = std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.durationMs > budgetMs; });
    EXPECT_LE(over, 1) << "callbacks over the budget of " << budgetMs << " ms:\n" << describe(records);
    const auto longest = std::max_element(records.begin(), records.end(),
                                          [](const auto& a, const auto& b) { return a.durationMs < b.durationMs; });
    std::printf("   callbacks over the budget of %.2f ms: %d of %d, the longest %.2f ms\n", budgetMs, (int) over,
                (int) records.size(), longest->durationMs);

    // The helper failed (the hang found at the hang limit) and was given up.
    EXPECT_TRUE(connection.failed()) << describe(records);

    if (paced.standbyFails)
    {
        // The slot heard never stopped: every block after the note's attack sounds.
        for (size_t block = 1; block < records.size(); ++block)
            EXPECT_GT(records[block].peak, audible) << "block " << block << " of the slot heard is silent\n" << describe(records);
        EXPECT_EQ(records.back().activeAfter, 0);
        return;
    }

    // The slot heard failed: the other one took over within the run, and sounds from the block of the
    // switch on (a hot standby plays the block the failed slot left), every block after it too.
    const auto switched = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.activeAfter == 1; });
    ASSERT_NE(switched, records.end()) << describe(records);
    const auto switchBlock = (size_t) (switched - records.begin());
    EXPECT_GE(switchBlock, (size_t) blocksBeforeFault - 1);
    for (auto block = switchBlock; block < records.size(); ++block)
        EXPECT_GT(records[block].peak, audible) << "block " << block << " after the switch is silent\n" << describe(records);
    if (paced.fault != Fault::hang)
        EXPECT_LE(switchBlock, (size_t) blocksBeforeFault + 40) << "a dead or rogue helper is left at once\n" << describe(records);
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
