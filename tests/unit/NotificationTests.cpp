// Desktop notifications while the container's window is closed: which events are told, with what
// words, only with the option on, the option in the state document and on the panel, and the
// desktop's own notifier (a stand-in for the notification service's client on Linux; the real
// tray call on Windows).
#include "container/EventWords.h"
#include "container/PluginContainerAudioProcessor.h"
#include "platform/DesktopNotifier.h"
#include "support/ContainerTestAccess.h"
#include "support/CrashSupport.h"
#include "support/FixtureFiles.h"
#include "support/InProcessContainer.h"
#include "support/PanelProbe.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "platform/linux/HelperReaper.h"
#endif

namespace
{
using Urgency = pendulum::platform::DesktopNotifier::Urgency;
namespace event_words = pendulum::container::event_words;

//==================================================================================================
// The words

TEST(EventWords, CausesReadAsWhatThePluginDid)
{
    // Each row pairs a raw cause with the sentence readableCause must give for it; coded variants
    // such as "aborted" and "aborted (0x40000015)" read alike, and the last row shows that a cause
    // matching no known form is kept whole after "its process ended: ".
    const std::pair<const char*, const char*> table[] = {
        { "segmentation fault (signal 11)", "it tried to use memory it does not own (segmentation fault)" },
        { "access violation (0xC0000005)", "it tried to use memory it does not own (access violation)" },
        { "stack overflow (0xC00000FD)", "it ran out of stack memory (stack overflow)" },
        { "aborted", "it stopped itself (abort)" },
        { "aborted (0x40000015)", "it stopped itself (abort)" },
        { "threw an exception", "it raised an error that nothing caught (exception)" },
        { "exited with code 3", "it closed its own process (exit code 3)" },
        { "no answer for 250 ms", "it stopped responding (no answer for 250 ms)" },
        { "no sign of life for 5000 ms", "it stopped responding (no sign of life for 5000 ms)" },
        { "broke the protocol (a latency out of range)", "its process sent back something impossible (a latency out of range)" },
        { "output not finite", "its output was no longer a valid signal (not a number or infinite)" },
        { "output stuck for 251 ms", "its output froze (the same sound repeated for 251 ms)" },
        { "the plugin reported a crash to the crash query", "the plugin reported that it crashed" },
        { "killed by a signal (signal 7)", "its process was ended from outside (killed)" },
        { "something new", "its process ended: something new" },
    };
    // Streaming the raw cause into the failure message names the row that failed.
    for (const auto& [cause, readable] : table)
        EXPECT_EQ(event_words::readableCause(cause), juce::String(readable)) << cause;
}

TEST(EventWords, DurationsBelowASecondInMilliseconds)
{
    // The edge rows carry the rule: below a second the time is rounded to whole milliseconds
    // (999.4 gives "999 ms"), while 999.6 rounds up into seconds with one decimal ("1.0 s") rather
    // than "1000 ms"; 1449 gives "1.4 s", and a negative time reads as "0 ms".
    const std::pair<double, const char*> table[] = {
        { 0.0, "0 ms" }, { 0.4, "0 ms" }, { 12.3, "12 ms" }, { 999.4, "999 ms" }, { 999.6, "1.0 s" }, { 1449.0, "1.4 s" },
        { -3.0, "0 ms" },
    };
    for (const auto& [ms, text] : table)
        EXPECT_EQ(event_words::duration(ms), juce::String(text)) << ms;
}

TEST(EventWords, ALoadThatFailedInItsOwnProcessSaysHow)
{
    // A load whose process ended carries its cause in the last parentheses; that cause is
    // rewritten through readableCause and put after "it crashed while loading: ".
    EXPECT_EQ(event_words::whyNotLoaded("the plugin ended its process while loading (segmentation fault (signal 11))"),
              "it crashed while loading: it tried to use memory it does not own (segmentation fault)");
    // A protocol break keeps its "while loading" at the end, its first words rewritten like the
    // table's protocol row.
    EXPECT_EQ(event_words::whyNotLoaded("the helper broke the protocol (a latency out of range) while loading"),
              "its process sent back something impossible (a latency out of range) while loading");
    // A message of no known form passes through unchanged.
    EXPECT_EQ(event_words::whyNotLoaded("no such plugin in the file"), "no such plugin in the file");
}

TEST(EventWords, APluginRunningInsideTheDawSaysWhatToDo)
{
    // The missing helper's path is cut to its file name for the sentence, the full path kept in
    // parentheses, followed by the advice to install both files together.
    EXPECT_EQ(event_words::whySharedProcess("the helper /opt/vst/pendulum-slot-host is missing"),
              "pendulum-slot-host is not beside the plugin (/opt/vst/pendulum-slot-host); install both files together");
    // The helper's name is written without its folder here too, and the reason after the colon is
    // kept as given.
    EXPECT_EQ(event_words::whySharedProcess("the helper could not start: out of memory"),
              "its process could not be started (pendulum-slot-host could not start: out of memory)");
}

//==================================================================================================
// The container's events, through a notifier that records them

struct Shown
{
    std::string title, body;
    Urgency urgency;
};

// Keeps every notification in call order and reports each as shown, so the container never sees a
// failing notifier.
class RecordingNotifier final : public pendulum::platform::DesktopNotifier
{
public:
    bool show(const std::string& title, const std::string& body, Urgency urgency) override
    {
        shown.push_back({ title, body, urgency });
        return true;
    }
    // The parameterised test compares these one by one against the order it expects.
    std::vector<Shown> shown;
};

struct NotifyCase
{
    // The label PrintTo writes for the case.
    const char* what;
    // Whether notify-when-closed is switched on before anything happens.
    bool option;
    // Whether an editor is opened on the container, so that its window counts as open.
    bool windowOpen;
    // Whether any notification at all is expected for this combination.
    bool notified;
};

// Lets googletest print the case by its label rather than as raw bytes.
void PrintTo(const NotifyCase& c, std::ostream* os)
{
    *os << c.what;
}

class Notifications : public ::testing::TestWithParam<NotifyCase>
{
protected:
    // Load dialogs are set before any load and the instance name before any event, since the name
    // ends up in every title; automatic recovery is on so that crashed slots get reloaded.
    void SetUp() override
    {
        container = std::make_unique<InProcessContainer>();
        container->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
        container->prepareToPlay(44100.0, 256);
        container->setInstanceName("Stage left");
        container->setOption(PluginContainerAudioProcessor::optionAutoCrashRecovery, true);
        container->setDesktopNotifier(notifier);
        // The crash-loop guard's clock and delays are the test's: a minute of crashes takes none.
        PluginContainerTestAccess::setRecoveryTiming(
            *container, [this] { return nowMs; },
            [this](int delayMs, std::function<void()> run) { delayed.push_back({ delayMs, std::move(run) }); });
    }

    // The editor was opened on the container, so it is released first.
    void TearDown() override
    {
        editor.reset();
        container.reset();
    }

    // An ASSERT inside this void helper only returns from the helper, so a failed load still lets
    // the test body go on.
    void load(int slot, const char* fixture)
    {
        StdoutCapture quiet;
        ASSERT_TRUE(container->loadPlugin(slot, FixtureFiles::path(fixture), {})) << fixture;
    }

    /** A watchdog tick a second after the last, and the delayed reloads that came due. */
    void tick()
    {
        StdoutCapture quiet;
        nowMs += 1000.0;
        tickWatchdog();
        while (!delayed.empty())
        {
            // The entry is moved out and erased before it runs, so a run that queues more work
            // cannot invalidate it.
            auto next = std::move(delayed.front());
            delayed.erase(delayed.begin());
            nowMs += next.first;
            next.second();
        }
    }

    DialogScript script;
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::unique_ptr<PluginContainerAudioProcessor> container;
    panel_probe::EditorPtr editor;
    // Every tick and every delay moves this clock forward; the recovery guard reads it instead of
    // real time.
    double nowMs = 1000.0;
    // Pairs of a delay in milliseconds and the work to run after it.
    std::vector<std::pair<int, std::function<void()>>> delayed;
};

TEST_P(Notifications, ACrashASwitchAndARecoveryThatGaveUpAreToldOnlyWithTheOptionOnAndTheWindowClosed)
{
    const auto& c = GetParam();
    // The option is set, and read back, before any event, so every event afterwards follows it.
    container->setNotifyWhenClosed(c.option);
    EXPECT_EQ(container->getNotifyWhenClosed(), c.option);
    if (c.windowOpen)
        editor = panel_probe::openEditor(*container);

    load(0, "CrashPlainSynth");
    load(1, "PlainSynth");
    // Slot indexes here count from 0, while the texts count from 1: index 1 is "slot 2". These two
    // switches give the first two expected notifications.
    ASSERT_TRUE(container->setActivePlugin(1)); // a switch
    ASSERT_TRUE(container->setActivePlugin(0));
    makeCrash(*container, 0);
    // One tick finds the crash; the switch away from the crashed slot and its reload come out as a
    // single notification.
    tick(); // the crash found, the switch to slot 2 and the reload: told as one crash
    ASSERT_EQ(container->getActivePluginIndex(), 1);
    ASSERT_FALSE(container->isPluginCrashed(0)) << "reloaded";

    // A plugin that crashes after every reload, in the slot that does not play: each crash, then
    // the recovery giving up.
    load(0, "CrashAgainSynth");
    // At most six ticks, so a recovery that never gives up ends at the assertion below rather than
    // looping.
    for (int i = 0; i < 6 && !container->hasRecoveryGivenUp(0); ++i)
        tick();
    ASSERT_TRUE(container->hasRecoveryGivenUp(0));

    if (!c.notified)
    {
        // The streamed message is only evaluated when the check fails, so front() is only reached
        // with something in the list.
        EXPECT_TRUE(notifier->shown.empty()) << notifier->shown.front().body;
        return;
    }

    // The product name, then the instance name set in SetUp.
    const std::string title = "PluginPendulum: Stage left";
    const std::string crash = "Slot 1 crashed: the plugin reported that it crashed";
    // Two switches, the crash that also switched slots, four crashes of CrashAgainSynth, and
    // finally the give-up after three reloads within 60 s, with the crash and give-up messages
    // marked critical.
    const std::vector<std::pair<std::string, Urgency>> expected {
        { "Playing slot 2", Urgency::normal },
        { "Playing slot 1", Urgency::normal },
        { crash + "; playing slot 2", Urgency::critical },
        { crash, Urgency::critical }, // CrashAgainSynth, first crash, and after each of three reloads
        { crash, Urgency::critical },
        { crash, Urgency::critical },
        { crash, Urgency::critical },
        { "Slot 1: automatic recovery gave up after 3 reloads in 60 s (it crashed again after each; press Recover to "
          "reload it by hand)",
          Urgency::critical },
    };
    // All bodies, one per line, shown when the count is wrong.
    std::string all;
    for (const auto& shown : notifier->shown)
        all += shown.body + "\n";
    // Checking the size first keeps the index loop inside both vectors.
    ASSERT_EQ(notifier->shown.size(), expected.size()) << all;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(notifier->shown[i].title, title);
        EXPECT_EQ(notifier->shown[i].body, expected[i].first) << i;
        EXPECT_EQ(notifier->shown[i].urgency, expected[i].second) << i;
    }
}

// Only the option on with the window closed expects notifications; each of the other two cases
// leaves out one of those conditions.
INSTANTIATE_TEST_SUITE_P(WhenToTell, Notifications,
                         ::testing::Values(NotifyCase { "option on, window closed", true, false, true },
                                           NotifyCase { "option off (the default)", false, false, false },
                                           NotifyCase { "option on, window open", true, true, false }));

//==================================================================================================
// The option in the state document and on the panel

std::string documentOf(PluginContainerAudioProcessor& container)
{
    // The saved state read as text, so the tests can search it for the attribute.
    StdoutCapture quiet;
    juce::MemoryBlock block;
    container.getStateInformation(block);
    return block.toString().toStdString();
}

TEST(NotifyOption, OffByDefaultWrittenLastOnlyWhenOnAndReadByName)
{
    InProcessContainer container;
    EXPECT_FALSE(container.getNotifyWhenClosed());
    const auto defaults = documentOf(container);
    // With the option off, the attribute is left out of the document entirely.
    EXPECT_EQ(defaults.find("notifyWhenClosed"), std::string::npos);

    container.setNotifyWhenClosed(true);
    const auto on = documentOf(container);
    // When on, the attribute is written as "1" and is the last one before its element closes.
    EXPECT_NE(on.find("notifyWhenClosed=\"1\"/>"), std::string::npos) << on;

    container.setNotifyWhenClosed(false);
    EXPECT_EQ(documentOf(container), defaults) << "a document with the defaults stays byte for byte";

    InProcessContainer restored;
    {
        StdoutCapture quiet;
        restored.setStateInformation(on.data(), (int) on.size());
    }
    EXPECT_TRUE(restored.getNotifyWhenClosed());
    {
        StdoutCapture quiet;
        restored.setStateInformation(defaults.data(), (int) defaults.size());
    }
    // Restoring a document without the attribute sets the option back to off instead of keeping
    // its current value.
    EXPECT_FALSE(restored.getNotifyWhenClosed()) << "a document without it turns it off";
}

TEST(NotifyOption, ThePanelsToggleSetsItAndFollowsARestore)
{
    InProcessContainer container;
    auto editor = panel_probe::openEditor(container);
    // The toggle is found on the panel by its component name.
    auto& toggle = panel_probe::child<juce::ToggleButton>(panel_probe::panelOf(*editor), "notifyWhenClosedB");
    EXPECT_EQ(toggle.getButtonText(), "Notifications");
    EXPECT_FALSE(toggle.getToggleState());

    panel_probe::click(toggle);
    EXPECT_TRUE(container.getNotifyWhenClosed());

    InProcessContainer other;
    // A fresh container's document, which has no notify attribute.
    const auto withoutIt = documentOf(other);
    {
        StdoutCapture quiet;
        container.setStateInformation(withoutIt.data(), (int) withoutIt.size());
    }
    EXPECT_FALSE(container.getNotifyWhenClosed());
    // The toggle may follow the restore a little later, so the message loop is pumped until it
    // shows off.
    EXPECT_TRUE(panel_probe::pumpUntil([&] { return !toggle.getToggleState(); }));
}

//==================================================================================================
// The desktop's notifier

#if !defined(_WIN32)
/** A stand-in for the notification service's client on PATH: it writes the arguments it was given. */
class FakeNotificationClient
{
public:
    // Each instance gets a new folder under the temp directory, and the PATH from before is kept
    // for the destructor.
    FakeNotificationClient()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("pendulum-tests")
                     .getNonexistentChildFile("notify", "", false)),
          previousPath(juce::SystemStats::getEnvironmentVariable("PATH", {}))
    {
        folder.createDirectory();
        const auto client = folder.getChildFile("gdbus");
        // The script writes each argument on its own line to a temporary file and then renames it,
        // so any call- file without ".tmp" is complete; the shell's process id in the name gives
        // each call its own file.
        client.replaceWithText("#!/bin/sh\n"
                               "out=\"$(dirname \"$0\")/call-$$\"\n"
                               "printf '%s\\n' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n",
                               false, false, "\n");
        client.setExecutePermission(true);
        // Putting the folder at the front of PATH means this gdbus is found before any installed
        // one.
        setenv("PATH", (folder.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    }

    // PATH goes back as it was and the folder is removed together with every recorded call.
    ~FakeNotificationClient()
    {
        setenv("PATH", previousPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    /** The calls made so far, each as its lines of arguments, once every client started has ended. */
    std::vector<juce::StringArray> calls(size_t atLeast) const
    {
        std::vector<juce::StringArray> result;
        // Waits until HelperReaper has no client processes left and at least the expected number
        // of files exist; the wait's result is not checked, so the callers check how many calls
        // came back.
        panel_probe::pumpUntil([&] {
            return pendulum::platform::HelperReaper::instance().pending() == 0
                && (size_t) folder.getNumberOfChildFiles(juce::File::findFiles, "call-*") >= atLeast;
        });
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "call-*"))
        {
            // The call-* pattern also matches files still being written; those are skipped.
            if (file.getFileName().endsWith(".tmp"))
                continue;
            juce::StringArray lines;
            file.readLines(lines);
            // Drops the empty line that follows the last argument.
            lines.removeEmptyStrings();
            result.push_back(lines);
        }
        return result;
    }

    juce::File folder;
    juce::String previousPath;
};

TEST(DesktopNotifier, OnLinuxTheNotificationServiceIsCalledThroughItsClientWithoutWaiting)
{
    const FakeNotificationClient client;
    InProcessContainer container;
    container.setInstanceName("Stage left");
    container.setDesktopNotifier(pendulum::platform::systemNotifier());
    {
        StdoutCapture quiet;
        ASSERT_TRUE(container.loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
        ASSERT_TRUE(container.loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
    }
    // The option is still off at this switch, so it must not reach the service.
    ASSERT_TRUE(container.setActivePlugin(1)); // off: nothing shown
    container.setNotifyWhenClosed(true);
    ASSERT_TRUE(container.setActivePlugin(0));

    const auto calls = client.calls(1);
    ASSERT_EQ(calls.size(), 1u) << "only the switch made with the option on";
    // The Notify arguments in order: application name, replaces id 0, icon, title, body, empty
    // actions, hints with urgency 1 for normal, and an expiry of -1.
    const juce::StringArray expected { "call",
                                       "--session",
                                       "--dest",
                                       "org.freedesktop.Notifications",
                                       "--object-path",
                                       "/org/freedesktop/Notifications",
                                       "--method",
                                       "org.freedesktop.Notifications.Notify",
                                       "'PluginPendulum'",
                                       "uint32 0",
                                       "'dialog-information'",
                                       "'PluginPendulum: Stage left'",
                                       "'Playing slot 1'",
                                       "@as []",
                                       "{'urgency': <byte 1>}",
                                       "int32 -1" };
    EXPECT_EQ(calls[0], expected) << calls[0].joinIntoString("|");
}

TEST(DesktopNotifier, TextsWithQuotesReachTheServiceAsTheyAre)
{
    const FakeNotificationClient client;
    // Called straight on the system notifier, without a container.
    EXPECT_TRUE(pendulum::platform::systemNotifier()->show("it's \\ here", "body", Urgency::critical));
    const auto calls = client.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    // Argument 11 is the title: inside single quotes the apostrophe becomes \' and the backslash
    // is doubled.
    EXPECT_EQ(calls[0][11], "'it\\'s \\\\ here'");
    // Argument 14 holds the hints, where critical is sent as urgency 2.
    EXPECT_EQ(calls[0][14], "{'urgency': <byte 2>}");
}
#else
TEST(DesktopNotifier, OnWindowsTheTrayNotificationIsHandedToTheShellWithoutCrashing)
{
    auto notifier = pendulum::platform::systemNotifier();
    // show's results are kept and compared below rather than asserted, since they depend on the
    // shell.
    const bool first = notifier->show("PluginPendulum: Stage left", "Slot 1 crashed: test", Urgency::critical);
    const bool second = notifier->show("PluginPendulum: Stage left", "Playing slot 2", Urgency::normal);
    // The icon's window exists, a message-only one that can take no focus.
    EXPECT_NE(FindWindowExW(HWND_MESSAGE, nullptr, L"PluginPendulumNotifications", nullptr), nullptr);
    // The notification window must never become the foreground window.
    EXPECT_EQ(GetForegroundWindow() == FindWindowExW(HWND_MESSAGE, nullptr, L"PluginPendulumNotifications", nullptr), false);
    // A shell that took the icon takes its changes too.
    if (first)
        EXPECT_TRUE(second);
}
#endif
} // namespace
