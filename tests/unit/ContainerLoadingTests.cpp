// Loading, unloading and switching real VST2 fixture plugins in the container.
#include "container/PluginContainerAudioProcessor.h"
#include "support/ConsoleProbe.h"
#include "support/ContainerTestAccess.h"
#include "support/CrashSupport.h"
#include "support/FixtureFiles.h"
#include "support/InProcessContainer.h"
#include "support/Screenshot.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/WrapperDrive.h"

#include <gtest/gtest.h>

namespace
{
// The one block size used by prepareToPlay and by every buffer built here; playNote measures its
// peaks over the whole block.
constexpr int blockSize = 256;

class ContainerLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the container is built. Lines written while the option is off are dropped, so
        // console_probe would otherwise read nothing.
        consoleEnabled = true; // the log lines are read back from the console window
        container = std::make_unique<InProcessContainer>();
        // Tests edit script after this point and read back script.asked, so the scripted dialogs
        // must work on this very object.
        container->setLoadDialogs(std::make_unique<ScriptedLoadDialogs>(script));
        container->prepareToPlay(44100.0, blockSize);
    }

    // The container is destroyed before the option is cleared. This leaves no container and no
    // console behind, as ContainerLifecycle's SetUp requires of the next test.
    void TearDown() override
    {
        container.reset();
        consoleEnabled = false;
    }


    /** Plays one block with a note held from the start; returns the peak level of each output. */
    std::pair<float, float> playNote(int note = 69)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        // A velocity-100 note starting at sample 0 makes the synth sound through the whole block.
        // Callers treat a peak above 0.01 as sound and exactly 0 as silence.
        midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
        processLikeWrapper(*container, buffer, midi);
        return { buffer.getMagnitude(0, 0, blockSize), buffer.getMagnitude(1, 0, blockSize) };
    }

    // script is declared before container, so it is destroyed after it. The dialogs holding script
    // never outlive it.
    DialogScript script;
    FixtureFiles files;
    std::unique_ptr<PluginContainerAudioProcessor> container;
};

TEST_F(ContainerLoading, SynthLoadedIntoTheActiveSlotLogsEveryStepAndPlaysFromTheNextBlock)
{
    const auto path = FixtureFiles::path("PlainSynth");
    bool loaded = false;
    // linesOf returns only the lines written inside the lambda, so the construction lines from
    // SetUp are not compared.
    const auto lines = console_probe::linesOf([&] { loaded = container->loadPlugin(0, path, {}); });

    ASSERT_TRUE(loaded);
    // The channel line pairs the container's 0 inputs and 2 outputs with the plugin's. Any load
    // here starts the plugin before that check, and the active slot is reported last.
    const juce::StringArray expected { "default instance:loading plugin in index 0.",
                                       path + ", in index 0",
                                       "temp->startPlaying( getSampleRate(), getBlockSize() );",
                                       "mode: 0/2; Plugin: 0/2",
                                       "(Synth mode)",
                                       "default instance:active_plugin: 0" };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(container->getLoadedPluginName(0), "PlainSynth");
    // A load into the active slot leaves the container running; the very next block already sounds
    // on both outputs.
    EXPECT_FALSE(container->isSuspended());

    const auto [left, right] = playNote();
    EXPECT_GT(left, 0.01f);
    EXPECT_GT(right, 0.01f);
    saveScreenshotIfAsked(*debugConsole->getWindow(), "console");
}

TEST_F(ContainerLoading, EffectIsRefusedAndTheSlotKeepsItsPlugin)
{
    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
    auto* before = container->getPluginInstance(0);

    // loaded starts as true, so the check below proves that loadPlugin itself returned false.
    bool loaded = true;
    const auto lines = console_probe::linesOf([&] { loaded = container->loadPlugin(0, FixtureFiles::path("StereoEffect"), {}); });

    EXPECT_FALSE(loaded);
    // The effect reports 2 inputs, but the container has none, so it is refused.
    EXPECT_TRUE(lines.contains("mode: 0/2; Plugin: 2/2"));
    // The failure and active-slot lines follow the refusal. No unloading line appears anywhere, so
    // the old plugin was never taken out.
    const auto refusal = lines.indexOf("plugin can't be loaded ( this is a synth, plugin appears to be an fx... )");
    ASSERT_GE(refusal, 0);
    EXPECT_EQ(lines[refusal + 1], "default instance:failed to load plugin...");
    EXPECT_EQ(lines[refusal + 2], "default instance:active_plugin: 0");
    EXPECT_FALSE(lines.joinIntoString("\n").contains("unloading"));

    EXPECT_EQ(container->getPluginInstance(0), before);
    EXPECT_FALSE(container->isSuspended());
    EXPECT_GT(playNote().first, 0.01f);
}

// The unloading line comes only after "(Synth mode)", which means after the new plugin passed the
// channel check.
TEST_F(ContainerLoading, ReplacingThePluginUnloadsTheOldOneOnlyAfterTheNewOneIsAccepted)
{
    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
    const auto lines = console_probe::linesOf([&] { ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("MonoSynth"), {})); });

    const auto synthMode = lines.indexOf("(Synth mode)");
    ASSERT_GE(synthMode, 0);
    EXPECT_EQ(lines[synthMode + 1], "default instance:unloading plugin in index 0.");
    EXPECT_EQ(lines[synthMode + 2], "default instance:active_plugin: 0");
    EXPECT_EQ(container->getLoadedPluginName(0), "MonoSynth");
}

// Slot 1 is loaded first so that each failed case can be checked against the instance it must
// keep.
TEST_F(ContainerLoading, FailedLoadsLeaveTheSlotAsItWas)
{
    ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
    auto* kept = container->getPluginInstance(1);
    // A path in the temp directory with no file behind it, which makes the container ask the user
    // to locate it.
    const auto missing = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("moved-away.so").getFullPathName();

    // Each row gives the path passed (empty opens the native chooser), the answer to the locate
    // question, and the path the browser returns (empty means cancelled). expectedAsked lists the
    // dialogs expected in script.asked, joined by commas.
    const struct
    {
        const char* what;
        juce::String path;
        LoadDialogs::LocateAnswer answer;
        juce::String located;
        juce::String expectedAsked;
    } cases[] = {
        { "native dialog cancelled", {}, LoadDialogs::LocateAnswer::no, {}, "choose" },
        { "missing file, No", missing, LoadDialogs::LocateAnswer::no, {}, "locate?:" + missing },
        { "missing file, Cancel", missing, LoadDialogs::LocateAnswer::cancel, {}, "locate?:" + missing },
        { "missing file, browser cancelled", missing, LoadDialogs::LocateAnswer::yes, {}, "locate?:" + missing + ",browse" },
        { "not a plugin", FixtureFiles::path("NotAPlugin"), LoadDialogs::LocateAnswer::no, {}, "" },
        { "library without entry point", FixtureFiles::path("NoEntryPoint"), LoadDialogs::LocateAnswer::no, {}, "" },
        { "entry point that returns no plugin", FixtureFiles::path("NullEntry"), LoadDialogs::LocateAnswer::no, {}, "" },
    };

    // All rows run in turn on the same container. Each one must leave slot 1 with the kept
    // instance and the container unsuspended.
    for (const auto& c : cases)
    {
        // The script is reset for each row. asked then holds only this row's dialogs, and an empty
        // fileToChoose makes the native chooser return nothing.
        script.asked.clear();
        script.fileToChoose = juce::File();
        script.locateAnswer = c.answer;
        script.locatedPath = c.located;

        bool loaded = true;
        const auto lines = console_probe::linesOf([&] { loaded = container->loadPlugin(1, c.path, {}); });

        EXPECT_FALSE(loaded) << c.what;
        EXPECT_EQ(script.asked.joinIntoString(","), c.expectedAsked) << c.what;
        EXPECT_TRUE(lines.contains("default instance:failed to load plugin...")) << c.what;
        // An empty path still writes the path line, with nothing before ", in index 1".
        if (c.path.isEmpty())
            EXPECT_TRUE(lines.contains(", in index 1")) << c.what; // the path line with no path
        EXPECT_EQ(container->getPluginInstance(1), kept) << c.what;
        EXPECT_FALSE(container->isSuspended()) << c.what;
    }
}

TEST_F(ContainerLoading, MissingFileLocatedByTheUserIsLoaded)
{
    // Appending ".moved" makes a path with no file behind it. The answer yes and the browser's
    // real path then lead to a successful load.
    const auto moved = FixtureFiles::path("PlainSynth") + ".moved";
    script.locateAnswer = LoadDialogs::LocateAnswer::yes;
    script.locatedPath = FixtureFiles::path("PlainSynth");

    ASSERT_TRUE(container->loadPlugin(0, moved, {}));
    EXPECT_EQ(script.asked.joinIntoString(","), "locate?:" + moved + ",browse");
    EXPECT_EQ(container->getLoadedPluginName(0), "PlainSynth");
}

TEST_F(ContainerLoading, FileChosenInTheNativeDialogIsLoaded)
{
    // The empty path makes loadPlugin open the native chooser, which returns this file, and
    // "choose" is the only dialog asked.
    script.fileToChoose = juce::File(FixtureFiles::path("PlainSynth"));
    ASSERT_TRUE(container->loadPlugin(0, {}, {}));
    EXPECT_EQ(script.asked, juce::StringArray("choose"));
    EXPECT_EQ(container->getLoadedPluginName(0), "PlainSynth");
}

TEST_F(ContainerLoading, WideSynthGetsAnAuxiliaryBufferAndOnlyItsFirstTwoOutputsAreHeard)
{
    const auto lines = console_probe::linesOf([&] { ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("WideSynth"), {})); });
    EXPECT_TRUE(lines.contains("mode: 0/2; Plugin: 0/16"));
    // A plugin with more outputs than the container's 2 gets an auxiliary buffer with room for all
    // 16 of its channels.
    EXPECT_TRUE(lines.contains("allocating aux buffer ( plugin has more outputs )"));
    EXPECT_TRUE(PluginContainerTestAccess::hasAuxBuffer(*container, 0));
    EXPECT_EQ(PluginContainerTestAccess::auxChannels(*container, 0), 16);

    const auto [left, right] = playNote();
    EXPECT_GT(left, 0.01f);
    EXPECT_GT(right, 0.01f);
    EXPECT_LE(left, 1.0f); // the constant signatures of the further channels do not leak in
}

TEST_F(ContainerLoading, MonoSynthLeavesNoGarbageOnTheSecondOutput)
{
    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("MonoSynth"), {}));

    juce::AudioBuffer<float> buffer(2, blockSize);
    // Both channels are prefilled with 777, so any sample the container left unwritten would show.
    // Channel 0 must carry the mono synth below 1, and channel 1 must be exactly 0.
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), 777.0f, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    processLikeWrapper(*container, buffer, midi, false);

    EXPECT_GT(buffer.getMagnitude(0, 0, blockSize), 0.01f);
    EXPECT_LT(buffer.getMagnitude(0, 0, blockSize), 1.0f);
    EXPECT_EQ(buffer.getMagnitude(1, 0, blockSize), 0.0f);
}

TEST_F(ContainerLoading, SwitchingMovesAudioAndParametersToTheOtherSlot)
{
    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
    ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path("MonoSynth"), {}));

    // getParameterName is deprecated, so its warnings are silenced until
    // JUCE_END_IGNORE_WARNINGS_GCC_LIKE.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    EXPECT_EQ(container->getParameterName(0), "Gain"); // PlainSynth's first parameter
    EXPECT_GT(playNote().second, 0.01f);                // stereo synth: both outputs

    // A successful switch writes two lines: the request and its success.
    const auto lines = console_probe::linesOf([&] { ASSERT_TRUE(container->setActivePlugin(1)); });
    EXPECT_EQ(lines, juce::StringArray({ "default instance:changing active plugin to index 1",
                                         "default instance:successfully changed active plugin to index 1" }));
    EXPECT_EQ(container->getActivePluginIndex(), 1);
    EXPECT_FALSE(container->isSuspended());

    // The block of the switch fades the stereo synth out; from the next one on the mono synth alone.
    EXPECT_GT(playNote().second, 0.0f);
    // From the second block after the switch, only the mono synth plays, so the right output is
    // exactly 0.
    const auto [left, right] = playNote();
    EXPECT_GT(left, 0.01f);
    EXPECT_EQ(right, 0.0f); // now the mono synth plays
    // Parameter queries now reach the plugin in slot 1.
    EXPECT_NE(container->getParameterName(0), "Gain");
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

TEST_F(ContainerLoading, SwitchingToTheActiveOrToAnEmptySlot)
{
    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));

    bool result = false;
    // Switching to the slot already active returns true but writes only the request line.
    auto lines = console_probe::linesOf([&] { result = container->setActivePlugin(0); });
    EXPECT_TRUE(result);
    EXPECT_EQ(lines, juce::StringArray("default instance:changing active plugin to index 0"));

    // Switching to an empty slot returns false, adds the "no plugin" line and keeps slot 0 active.
    lines = console_probe::linesOf([&] { result = container->setActivePlugin(1); });
    EXPECT_FALSE(result);
    EXPECT_EQ(lines, juce::StringArray({ "default instance:changing active plugin to index 1",
                                         "default instance:no plugin available at index 1" }));
    EXPECT_EQ(container->getActivePluginIndex(), 0);
    EXPECT_GT(playNote().first, 0.01f); // slot 0 keeps playing
}

TEST_F(ContainerLoading, LatencyIsTheLargerOfTheSlotsAndOnlyChangesAreReported)
{
    struct LatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // Only notifications that report a latency change are counted; other changes pass
            // uncounted.
            changes += details.latencyChanged ? 1 : 0;
        }
        int changes = 0;
    } listener;
    container->addListener(&listener);

    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("LatencySynth256"), {}));
    // The container reports the larger latency of its two slots, so a load changes the count only
    // when that maximum changes.
    EXPECT_EQ(container->getLatencySamples(), 256);
    EXPECT_EQ(listener.changes, 1);

    ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path("LatencySynth512"), {}));
    // Slot 1 is inactive but its 512 exceeds 256, so the maximum changes and a second notice goes
    // out.
    EXPECT_EQ(container->getLatencySamples(), 512); // the inactive slot counts too
    EXPECT_EQ(listener.changes, 2);

    // A switch leaves the maximum at 512, so nothing is reported.
    ASSERT_TRUE(container->setActivePlugin(1)); // a switch changes nothing the host was told
    EXPECT_EQ(container->getLatencySamples(), 512);
    EXPECT_EQ(listener.changes, 2);

    // With 512 in both slots, neither this load nor the switch after it moves the maximum, and the
    // count stays at 2.
    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("LatencySynth512"), {}));
    ASSERT_TRUE(container->setActivePlugin(0)); // same latency: nothing to report
    EXPECT_EQ(listener.changes, 2);

    // The listener is removed before it goes out of scope at the end of the test.
    container->removeListener(&listener);
}

TEST_F(ContainerLoading, UnloadedActiveSlotStaysSuspendedUntilTheNextLoadIntoIt)
{
    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
    // With the third argument false, unloading the active slot leaves the container suspended. The
    // call below, with it true, does not.
    const auto lines = console_probe::linesOf([&] { container->unloadPlugin(0, false, false); });
    EXPECT_EQ(lines, juce::StringArray("default instance:unloading plugin in index 0."));
    EXPECT_TRUE(container->isSuspended());
    EXPECT_EQ(container->getLoadedPluginName(0), "<none>");

    // Any load into that slot lifts the suspension, even one that fails.
    EXPECT_FALSE(container->loadPlugin(0, FixtureFiles::path("NotAPlugin"), {})); // even a failed load
    EXPECT_FALSE(container->isSuspended());

    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
    container->unloadPlugin(0, false, true);
    EXPECT_FALSE(container->isSuspended());

    // Unloading a slot that is already empty writes nothing and leaves the container's state as it
    // was.
    container->unloadPlugin(1, false, true); // an empty slot: no line, nothing happens
    EXPECT_FALSE(container->isSuspended());
}

// One row of the user-unload table: the setup of slot 1, which slot is active, which slot the user
// unloads, and what must hold afterwards.
struct UserUnloadCase
{
    const char* name;
    const char* slot1Fixture; // null: slot 1 stays empty
    bool slot1Crashed;
    // The slot made active before the unload.
    int activeBefore;
    int unloadedSlot;
    // The slot expected to be active after unloadPluginByUser.
    int activeAfter;
    // Whether a note played afterwards sounds above 0.01 on the left output.
    bool playsAfter;
};

// Reuses ContainerLoading's setup and playNote, with the table rows as parameters.
class ContainerUserUnload : public ContainerLoading, public ::testing::WithParamInterface<UserUnloadCase>
{
};

TEST_P(ContainerUserUnload, ActiveSlotUnloadedByTheUserHandsOverToTheOtherHealthyPlugin)
{
    const auto& row = GetParam();
    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
    if (row.slot1Fixture != nullptr)
    {
        ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path(row.slot1Fixture), {}));
    }
    if (row.slot1Crashed)
    {
        // The crash is made and then confirmed by probePluginCrash, so slot 1 is known to be
        // crashed before the unload.
        makeCrash(*container, 1);
        ASSERT_TRUE(container->probePluginCrash(1));
    }
    ASSERT_TRUE(container->setActivePlugin(row.activeBefore));

    container->unloadPluginByUser(row.unloadedSlot);

    EXPECT_EQ(container->getPluginInstance(row.unloadedSlot), nullptr);
    EXPECT_EQ(container->getActivePluginIndex(), row.activeAfter);
    EXPECT_FALSE(container->isSuspended());
    // Compared as booleans, so rows that expect silence demand a peak of 0.01 or less.
    EXPECT_EQ(playNote().first > 0.01f, row.playsAfter);
}

// The table: unloading the active slot hands over to the other slot only when it holds a healthy
// plugin. A crashed or empty other slot keeps slot 0 active and silent, and unloading the inactive
// slot changes nothing that plays.
INSTANTIATE_TEST_SUITE_P(
    ContainerLoading, ContainerUserUnload,
    ::testing::Values(UserUnloadCase { "ActiveZeroOtherHealthy", "MonoSynth", false, 0, 0, 1, true },
                      UserUnloadCase { "ActiveOneOtherHealthy", "MonoSynth", false, 1, 1, 0, true },
                      UserUnloadCase { "ActiveZeroOtherCrashed", "CrashPlainSynth", true, 0, 0, 0, false },
                      UserUnloadCase { "ActiveZeroOtherEmpty", nullptr, false, 0, 0, 0, false },
                      UserUnloadCase { "InactiveSlot", "MonoSynth", false, 0, 1, 0, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContainerLoading, TwoSlotsGivenTheSameEffectByThePluginRaiseTheInfoBox)
{
    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("SharedEffectSynth"), {}));
    EXPECT_TRUE(script.asked.isEmpty());
    ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path("SharedEffectSynth"), {}));
    // Only the second load, which gives slot 1 the same effect already in slot 0, raises the info
    // box, and it is the only dialog asked.
    EXPECT_EQ(script.asked, juce::StringArray("info"));
    container->unloadPlugin(1, false, false); // the load stands; unloading must not take slot 0 with it
}
} // namespace
