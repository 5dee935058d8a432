// The session's log file: where it is, and what a container writes into it as things happen.
#include "console/SessionLog.h"
#include "container/PluginContainerAudioProcessor.h"
#include "support/CrashSupport.h"
#include "support/FixtureFiles.h"
#include "support/InProcessContainer.h"
#include "support/ScriptedLoadDialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif
#include <regex>
#include <string>
#include <vector>

namespace
{
// On Windows, _putenv_s with an empty value removes the variable; the POSIX branch calls unsetenv
// explicitly for the same result.
void setEnvironment(const char* name, const juce::String& value)
{
#if defined(_WIN32)
    _putenv_s(name, value.toRawUTF8());
#else
    if (value.isEmpty())
        unsetenv(name);
    else
        setenv(name, value.toRawUTF8(), 1);
#endif
}

// The process id is part of the expected log file name.
int processId()
{
#if defined(_WIN32)
    return (int) _getpid();
#else
    return (int) getpid();
#endif
}

/** Sends the session log into a folder of the test's own, and back where it was afterwards. */
class LogFolder
{
public:
    // getNonexistentChildFile picks a fresh folder each time, so no test reads lines left by
    // another; the previous folder is saved before setFolder replaces it.
    LogFolder()
        : previous(session_log::folder()),
          folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("pendulum-tests")
                     .getNonexistentChildFile("session-log", "", false))
    {
        session_log::setFolder(folder);
    }

    ~LogFolder()
    {
        // The earlier folder is restored before the temporary folder is deleted, so no log is left
        // pointing at a folder that no longer exists.
        session_log::setFolder(previous);
        folder.deleteRecursively();
    }

    /** The texts of the file's lines after their time stamp and instance name, and checks their form. */
    std::vector<std::string> texts(const std::string& instance) const
    {
        std::vector<std::string> result;
        juce::StringArray lines;
        session_log::currentFile().readLines(lines);
        // Form: date, time with milliseconds, two spaces, instance name, two spaces, text. The
        // lazy group stops the instance name at the first double space, so a text that contains
        // two spaces stays in the second group.
        const std::regex form("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}  (.*?)  (.*)");

        for (const auto& line : lines)
        {
            if (line.isEmpty())
                continue;
            std::smatch match;
            const auto text = line.toStdString();
            // A line that does not fit the form fails the test but is still skipped safely,
            // because match.size() is checked before the groups are read.
            EXPECT_TRUE(std::regex_match(text, match, form)) << text;
            if (match.size() == 3 && match[1] == instance)
                result.push_back(match[2]);
        }
        return result;
    }

    juce::File previous;
    juce::File folder;
};

TEST(SessionLog, GoesToTheUsersDataFolderUnlessRedirectedAndIsNamedForTheSession)
{
    // The variable's value is saved here; restoring an empty value unsets it again.
    const auto environment = juce::SystemStats::getEnvironmentVariable("PENDULUM_LOG_DIR", {});
    const auto previous = session_log::folder();
    // An empty folder clears the program's choice, so folder() falls back to the environment and
    // then to the default.
    session_log::setFolder({});

    setEnvironment("PENDULUM_LOG_DIR", {});
    EXPECT_EQ(session_log::folder(), juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                                         .getChildFile("PluginPendulum")
                                         .getChildFile("logs"));

    const auto elsewhere = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("pendulum-elsewhere");
    setEnvironment("PENDULUM_LOG_DIR", elsewhere.getFullPathName());
    EXPECT_EQ(session_log::folder(), elsewhere);

    // A folder set by the program wins over the environment.
    const auto chosen = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("pendulum-chosen");
    session_log::setFolder(chosen);
    EXPECT_EQ(session_log::folder(), chosen);
    EXPECT_EQ(session_log::currentFile().getParentDirectory(), chosen);

    // The session's start and the process: two hosts running at once write files of their own.
    const auto name = session_log::currentFile().getFileName().toStdString();
    // Example: session-2024-01-02_03-04-05-1234.log for process 1234.
    EXPECT_TRUE(std::regex_match(name, std::regex("session-[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}-"
                                                  + std::to_string(processId()) + "\\.log")))
        << name;

    setEnvironment("PENDULUM_LOG_DIR", environment);
    session_log::setFolder(previous);
}

TEST(SessionLog, AContainerWritesLoadsSwitchesCrashesRecoveriesRestoresAndUnloadsWithSlotsFromOne)
{
    const LogFolder log;
    DialogScript script;
    auto container = std::make_unique<InProcessContainer>();
    // The scripted dialogs answer the load prompts, so the loads below run without user input.
    container->setLoadDialogs(std::make_unique<ScriptedLoadDialogs>(script));
    container->prepareToPlay(44100.0, 256);
    // The instance name is what texts() filters on, which keeps other containers' lines out.
    container->setInstanceName("Stage left");

    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("CrashPlainSynth"), {}));
    ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
    ASSERT_TRUE(container->setActivePlugin(1));
    ASSERT_TRUE(container->setActivePlugin(0));
    makeCrash(*container, 0);
    tickWatchdog(); // marks slot 1 crashed and switches to slot 2
    ASSERT_TRUE(container->isPluginCrashed(0));
    // No save was made before this recovery, so the reload brings back the default state, as the
    // expected line says.
    container->recoverPlugin(0);
    ASSERT_FALSE(container->isPluginCrashed(0));

    juce::MemoryBlock state;
    container->getStateInformation(state);
    // The save and restore round trip is what writes the "project restored" line.
    container->setStateInformation(state.getData(), (int) state.getSize());
    container->unloadPluginByUser(1);
    // This load is expected to fail, so its result is not asserted; only its log line is checked.
    container->loadPlugin(1, FixtureFiles::path("NotAPlugin"), {});

    // Each event in order; other lines (a restore's loads) may come in between.
    const std::vector<std::string> expected {
        "slot 1 loaded CrashPlainSynth from .*CrashPlainSynth.*",
        "slot 2 loaded PlainSynth from .*PlainSynth.*",
        "playing slot 2",
        "playing slot 1",
        "slot 1 crashed: the plugin reported that it crashed; playing slot 2",
        "slot 1 reloaded in [0-9]+ ms in its default state", // no save was made before the crash
        "project restored: slot 1 CrashPlainSynth, slot 2 PlainSynth; playing slot 2",
        "slot 2 unloaded \\(PlainSynth\\)",
        "slot 2 could not be loaded: NotAPlugin.*",
    };

    const auto texts = log.texts("Stage left");
    // next moves forward only when the current pattern matches, so the patterns must appear in
    // this order as a subsequence, with any other lines allowed in between.
    size_t next = 0;
    for (const auto& text : texts)
        if (next < expected.size() && std::regex_match(text, std::regex(expected[next])))
            ++next;

    std::string all;
    for (const auto& text : texts)
        all += text + "\n";
    // The failure message names the first pattern that was never matched and lists every line, to
    // show where the sequence stopped.
    EXPECT_EQ(next, expected.size()) << "missing from \"" << (next < expected.size() ? expected[next] : "") << "\" on in:\n"
                                     << all;
}

TEST(SessionLog, ACrashAndItsAutomaticRecoveryAreTwoLinesWhileThePanelsLineTellsTheWholeStory)
{
    const LogFolder log;
    auto container = std::make_unique<InProcessContainer>();
    container->prepareToPlay(44100.0, 256);
    container->setInstanceName("Stage right");
    container->setOption(PluginContainerAudioProcessor::optionAutoCrashRecovery, true);
    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("CrashPlainSynth"), {}));
    ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
    juce::MemoryBlock state;
    // This save is what lets the automatic reload report "with the state of the last save".
    container->getStateInformation(state); // the save whose state the reload brings back

    makeCrash(*container, 0);
    tickWatchdog(); // found, switched away from, reloaded
    ASSERT_FALSE(container->isPluginCrashed(0));
    ASSERT_EQ(container->getActivePluginIndex(), 1);

    const auto texts = log.texts("Stage right");
    // The two loads account for the first two lines, then the crash and the reload.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], "slot 1 crashed: the plugin reported that it crashed; playing slot 2");
    EXPECT_TRUE(std::regex_match(texts[3], std::regex("slot 1 reloaded in [0-9]+ ms with the state of the last save")))
        << texts[3];

    const auto shown = container->getLastEvent().text.toStdString();
    // The shown event joins both lines, with the reload line's "slot 1 " prefix dropped, giving
    // for example "...playing slot 2; reloaded in 12 ms with the state of the last save".
    EXPECT_EQ(shown, texts[2] + "; " + texts[3].substr(std::string("slot 1 ").size()));
}
} // namespace
