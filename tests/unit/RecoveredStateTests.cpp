// A plugin given its saved state back (the user's "Recover", an automatic recovery after its
// process ended, a project opened again) reports exactly the state that was saved, in a helper
// process as in the host's own: it is given the same program, state block and parameter values,
// in the same order, and the snapshot pairs the state block with the values of the same moment.
#include "TextPatch.h"
#include "console/SessionLog.h"
#include "container/PluginContainerAudioProcessor.h"
#include "crashwatch/AudioProcessorState.h"
#include "isolation/IsolatedPluginInstance.h"
#include "support/FixtureFiles.h"
#include "support/HelperSupport.h"
#include "support/PanelProbe.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"

#include <gtest/gtest.h>

#include <functional>

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <csignal>
#endif

namespace
{
using Processor = PluginContainerAudioProcessor;
namespace text_patch = pendulum::fixtures::text_patch;
constexpr int blockSize = 64;
constexpr double sampleRate = 44100.0;

using panel_probe::pumpUntil; // the message loop until the condition holds

juce::MemoryBlock stateOf(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    return state;
}

/** The synth's text in a state block (after the framework's binary header), for the failure message. */
juce::String textOf(const juce::MemoryBlock& block)
{
    const std::string whole(static_cast<const char*>(block.getData()), block.getSize());
    const auto start = whole.find("TextPatchSynth");
    return start == std::string::npos ? juce::String("(no text)") : juce::String(whole.substr(start));
}

enum class Recovery
{
    byHand,            // the user's "Recover"
    afterProcessEnded, // automatic, after the helper was killed
};

struct RecoveryCase
{
    const char* name;
    bool separateProcesses;
    Recovery recovery;
};

class RecoveredState : public ::testing::TestWithParam<RecoveryCase>
{
protected:
    static void SetUpTestSuite() { test_support::useHelper(PENDULUM_SLOT_HOST_PATH); }

    void SetUp() override { container = makeContainer(); }

    void TearDown() override
    {
        StdoutCapture quiet;
        reopened.reset();
        container.reset();
    }

    std::unique_ptr<Processor> makeContainer()
    {
        auto made = std::make_unique<Processor>();
        made->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
        made->prepareToPlay(sampleRate, blockSize);
        made->setRunInSeparateProcesses(GetParam().separateProcesses);
        made->setOption(Processor::optionAutoCrashRecovery, true);
        // Offline, every block waits for its helper: what a block does is tested, not the machine's load.
        made->setNonRealtime(true);
        return made;
    }

    void play(Processor& target, const juce::MidiBuffer& midi = {})
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        buffer.clear();
        auto events = midi;
        processLikeWrapper(target, buffer, events);
    }

    juce::MemoryBlock save(Processor& target)
    {
        StdoutCapture quiet;
        juce::MemoryBlock document;
        target.getStateInformation(document);
        return document;
    }

    pendulum::isolation::IsolatedPluginInstance* isolated(int slot) const
    {
        return dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(container->getPluginInstance(slot));
    }

    /** Ends the slot's helper from outside, as a crash of it would. */
    void killHelper(int slot)
    {
        const auto pid = isolated(slot)->getConnection().processId();
        ASSERT_GT(pid, 0);
#if defined(_WIN32)
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, (DWORD) pid);
        ASSERT_NE(process, nullptr);
        TerminateProcess(process, 0xC0000005);
        CloseHandle(process);
#else
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
#endif
    }

    FixtureFiles files;
    DialogScript script;
    std::unique_ptr<Processor> container, reopened;
};

TEST_P(RecoveredState, ThePluginReportsTheSavedStateByteForByteAfterARecoveryAndAfterTheProjectIsOpenedAgain)
{
    {
        StdoutCapture quiet;
        ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("TextPatchSynth"), {}));
    }
    ASSERT_EQ(container->isSlotIsolated(0), GetParam().separateProcesses);
    container->getPluginInstance(0)->setCurrentProgram(2);

    // A knob turned through a controller: the synth's values change, the host is not told.
    juce::MidiBuffer knob;
    knob.addEvent(juce::MidiMessage::controllerEvent(1, text_patch::kKnobController, 50), 0);
    play(*container, knob);

    const auto document = save(*container);
    const auto saved = stateOf(*container->getPluginInstance(0));
    ASSERT_GT(saved.getSize(), 0u);

    // The snapshot holds the state block with the parameter values of the same moment.
    const auto* snapshot = container->getRecoveryState(0);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_TRUE(snapshot->stateData == saved) << textOf(snapshot->stateData) << "\nsaved:\n" << textOf(saved);
    EXPECT_EQ(snapshot->programIndex, 2);
    ASSERT_EQ(snapshot->parameterValues.size(), text_patch::kNumParameters);
    for (const int index : text_patch::kKnobParameters)
        EXPECT_EQ(snapshot->parameterValues[index], (float) (50 / 127.0)) << "parameter " << index;

    if (GetParam().recovery == Recovery::byHand)
    {
        StdoutCapture quiet;
        container->recoverPlugin(0);
    }
    else
    {
        const auto pid = isolated(0)->getConnection().processId();
        killHelper(0);
        StdoutCapture quiet;
        ASSERT_TRUE(pumpUntil([&] {
            play(*container);
            return isolated(0) != nullptr && isolated(0)->getConnection().processId() != pid
                && !container->isPluginCrashed(0);
        })) << "the slot did not come back";
    }
    auto* back = container->getPluginInstance(0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(container->isSlotIsolated(0), GetParam().separateProcesses);
    EXPECT_EQ(back->getCurrentProgram(), 2);
    const auto recovered = stateOf(*back);
    EXPECT_TRUE(recovered == saved) << "after the recovery:\n" << textOf(recovered) << "\nsaved:\n" << textOf(saved);

    // The same project, opened in a new container.
    reopened = makeContainer();
    {
        StdoutCapture quiet;
        reopened->setStateInformation(document.getData(), (int) document.getSize());
    }
    ASSERT_TRUE(pumpUntil([&] { return reopened->getPluginInstance(0) != nullptr; })) << "the project did not open";
    EXPECT_EQ(reopened->isSlotIsolated(0), GetParam().separateProcesses);
    const auto restored = stateOf(*reopened->getPluginInstance(0));
    EXPECT_TRUE(restored == saved) << "after the project was opened again:\n" << textOf(restored) << "\nsaved:\n"
                                   << textOf(saved);
}

INSTANTIATE_TEST_SUITE_P(InEitherPlace, RecoveredState,
                         ::testing::Values(RecoveryCase { "InProcessByHand", false, Recovery::byHand },
                                           RecoveryCase { "InAHelperByHand", true, Recovery::byHand },
                                           RecoveryCase { "InAHelperAfterItsProcessEnded", true,
                                                          Recovery::afterProcessEnded }),
                         [](const auto& info) { return std::string(info.param.name); });

class UnreadableState : public RecoveredState
{
};

/**
    A helper that answers but whose answer cannot be taken (here a parameter that reads as not a
    number): the save keeps the snapshot of the last save, whole, and the session log says so.
*/
TEST_P(UnreadableState, ASaveWhoseStateCannotBeReadKeepsTheLastSnapshotAndSaysSo)
{
    {
        StdoutCapture quiet;
        ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("TextPatchSynth"), {}));
    }
    ASSERT_TRUE(container->isSlotIsolated(0));
    container->getPluginInstance(0)->setCurrentProgram(1);
    save(*container);
    ASSERT_NE(container->getRecoveryState(0), nullptr);
    const auto lastState = container->getRecoveryState(0)->stateData;
    const auto lastValues = container->getRecoveryState(0)->parameterValues;
    ASSERT_GT(lastState.getSize(), 0u);

    container->getPluginInstance(0)->setCurrentProgram(2);
    ASSERT_EQ(isolated(0)->dispatch(Vst2::effVendorSpecific, text_patch::kUnreadableParameterIndex, 3, 0.0f).result, 1);
    const auto logBefore = session_log::currentFile().loadFileAsString();
    save(*container);

    EXPECT_FALSE(isolated(0)->getConnection().failed());
    EXPECT_FALSE(container->isPluginCrashed(0));
    const auto* kept = container->getRecoveryState(0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->programIndex, 1);
    EXPECT_TRUE(kept->stateData == lastState) << textOf(kept->stateData) << "\nlast save:\n" << textOf(lastState);
    EXPECT_EQ(kept->parameterValues, lastValues);
    const auto logAfter = session_log::currentFile().loadFileAsString();
    EXPECT_TRUE(logAfter.substring(logBefore.length())
                    .contains("slot 1: its state could not be read from its process; the state of the last save is kept"))
        << logAfter.substring(logBefore.length());
}

INSTANTIATE_TEST_SUITE_P(InAHelper, UnreadableState,
                         ::testing::Values(RecoveryCase { "InAHelper", true, Recovery::byHand }),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
