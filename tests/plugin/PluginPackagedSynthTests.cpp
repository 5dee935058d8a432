// The built plugin with a real third-party synth from the distribution (amsynth's VST 2, from its
// Debian package) in slot 1: after a save, the synth comes back with exactly the state that was
// saved, in the host's process and in a helper: when the project is opened again, when its helper
// is killed and the automatic recovery reloads it, and when the user presses "Recover". What the
// synth reports afterwards is read from the next save, which asks the reloaded synth afresh.
#include "HelperProcesses.h"
#include "NativeParentWindow.h"
#include "PluginHost.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
 #include <stdlib.h>
#else
 #include <csignal>
 #include <unistd.h>
#endif

namespace
{
using namespace pendulum::rawhost;

// Where the distribution's package puts the synth (`dpkg -L amsynth`); absent on Windows.
constexpr const char* amsynthFile = "/usr/lib/vst/amsynth_vst.so";
constexpr int blockSize = 256;
constexpr int amsynthProgram = 8;

// The distribution's amsynth is a Linux plugin: a Windows build (under Wine, which sees the file
// through its Z: drive) cannot load it.
bool amsynthInstalled()
{
#if defined(_WIN32)
    return false;
#else
    return std::ifstream(amsynthFile).good();
#endif
}

std::vector<unsigned char> bytesOf(const std::string& text)
{
    return { text.begin(), text.end() };
}

/** A project with amsynth in slot 1 at its program 8, in the host's process or in a helper. */
std::string amsynthDocument(bool separateProcesses, bool autoRecovery)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pluginData>"
           "<main_plugin activePlugin=\"0\" optionB0=\"0\" optionB1=\"" + std::string(autoRecovery ? "1" : "0")
           + "\" optionB2=\"1\" optionB3=\"1\" instanceName=\"packaged\" separateProcesses=\""
           + (separateProcesses ? "1" : "0") + "\"/>"
           "<plugin index=\"0\" filePath=\"" + amsynthFile + "\" currentProgram=\"" + std::to_string(amsynthProgram)
           + "\"/></pluginData>";
}

/** Slot 1's element of a saved document (program, parameters and state block), without its end. */
std::string slotElement(const std::vector<unsigned char>& chunk)
{
    const std::string document(chunk.begin(), chunk.end());
    const auto start = document.find("<plugin index=\"0\"");
    if (start == std::string::npos)
        return {};
    const auto end = std::min(document.find("</plugin>", start), document.find("/>", start));
    return document.substr(start, end - start);
}

void setEnvironment(const char* name, const std::string& value)
{
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

/** Points the plugin's session log at a fresh folder of the test's own (the plugin reads the variable at each line). */
class SessionLogFolder
{
public:
    SessionLogFolder()
    {
        const char* before = std::getenv("PENDULUM_LOG_DIR");
        previous = before != nullptr ? before : "";
        folder = std::filesystem::temp_directory_path()
               / ("pendulum-packaged-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(folder);
        setEnvironment("PENDULUM_LOG_DIR", folder.string());
    }

    ~SessionLogFolder()
    {
        setEnvironment("PENDULUM_LOG_DIR", previous);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    /** Every line the plugin has written so far. */
    std::string text() const
    {
        std::string all;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        {
            std::ifstream file(entry.path(), std::ios::binary);
            std::ostringstream content;
            content << file.rdbuf();
            all += content.str();
        }
        return all;
    }

private:
    std::filesystem::path folder;
    std::string previous;
};

/**
    Opens the project and plays a few blocks; the host then saves it. With moveControllers, the
    last block has the musician move the modulation wheel and the volume, which the synth takes
    into its sound on its own (it maps controllers 1 and 7 to parameters of its own). Every block
    waits for a helper (a bounce), so that what the helper has seen does not depend on the load.
*/
std::vector<unsigned char> openAndSave(RawVstHost& host, const std::vector<unsigned char>& project, bool moveControllers)
{
    host.setOffline(true);
    host.setSampleRate(48000.0);
    host.setBlockSize(blockSize);
    host.setChunk(ChunkKind::Bank, project);
    host.resume();
    // Until the restore has finished, a save hands the project back as it came (see the container's
    // setStateInformation); the first save written afresh shows that it has.
    EXPECT_TRUE(runHostEventLoopUntil([&] { return host.getChunk(ChunkKind::Bank) != project; }, 20000))
        << "the project was not restored";
    for (int block = 0; block < 2; ++block)
        host.processReplacing(0, 2, blockSize);
    if (moveControllers)
        host.sendMidi({ controller(1, 90), controller(7, 70) });
    host.processReplacing(0, 2, blockSize);
    return host.getChunk(ChunkKind::Bank);
}

/** Kills slot 1's helper, as a crash of it would end it; false when there is not exactly one. */
bool killTheHelper()
{
#if defined(_WIN32)
    return false;
#else
    const auto helpers = helpersOf((int) getpid());
    return helpers.size() == 1 && ::kill(helpers[0], SIGKILL) == 0;
#endif
}

enum class Path
{
    openedAgain,       // the saved project opened in a new instance of the plugin
    automaticRecovery, // its helper killed, the automatic recovery reloads it
};

struct PackagedCase
{
    const char* name;
    bool separateProcesses;
    Path path;
};

class PackagedSynth : public ::testing::TestWithParam<PackagedCase>
{
};

TEST_P(PackagedSynth, ComesBackWithTheSavedStateByteForByte)
{
    if (!amsynthInstalled())
        GTEST_SKIP() << amsynthFile << " is not installed (the amsynth package, which scripts/install-deps.sh installs), or this is a Windows build";
    const auto& param = GetParam();
    const SessionLogFolder log;

    auto host = loadContainer();
    ASSERT_TRUE(host->isLoaded());
    const auto saved = openAndSave(*host, bytesOf(amsynthDocument(param.separateProcesses, param.path == Path::automaticRecovery)), true);
    const auto element = slotElement(saved);
    ASSERT_NE(element.find("binData=\""), std::string::npos) << element;
    ASSERT_NE(element.find("currentProgram=\"" + std::to_string(amsynthProgram) + "\""), std::string::npos) << element;
    EXPECT_EQ(helperCount(), param.separateProcesses ? 1 : 0);

    if (param.path == Path::openedAgain)
    {
        host.reset(); // the project is closed
        host = loadContainer();
        ASSERT_TRUE(host->isLoaded());
        // Marked with an attribute the container does not write, so that its fresh save tells itself apart.
        auto marked = std::string(saved.begin(), saved.end());
        const auto main = marked.find("<main_plugin ");
        ASSERT_NE(main, std::string::npos);
        marked.insert(main + std::string("<main_plugin ").size(), "restoredFromTest=\"1\" ");
        const auto again = openAndSave(*host, bytesOf(marked), false);
        EXPECT_EQ(slotElement(again), element) << "after the project was opened again";
        return;
    }

    ASSERT_TRUE(killTheHelper());
    ASSERT_TRUE(runHostEventLoopUntil([&] {
        host->processReplacing(0, 2, blockSize);
        return log.text().find("slot 1 crashed") != std::string::npos && log.text().find("reloaded in") != std::string::npos;
    }, 30000)) << "no automatic recovery:\n" << log.text();
    EXPECT_EQ(helperCount(), 1);
    EXPECT_EQ(slotElement(host->getChunk(ChunkKind::Bank)), element) << "after the automatic recovery";
}

INSTANTIATE_TEST_SUITE_P(Amsynth, PackagedSynth,
                         ::testing::Values(PackagedCase { "InProcessOpenedAgain", false, Path::openedAgain },
                                           PackagedCase { "InAHelperOpenedAgain", true, Path::openedAgain },
                                           PackagedCase { "InAHelperAfterItsProcessWasKilled", true,
                                                          Path::automaticRecovery }),
                         [](const auto& info) { return std::string(info.param.name); });

class PackagedSynthRecoverButton : public ::testing::TestWithParam<bool>
{
};

/**
    The user's "Recover": the synth's helper is killed with automatic recovery off, the slot shows
    as crashed, and its "Recover" button in the panel (in a window of the host's, clicked with the
    mouse) reloads it with the state of the save.
*/
TEST_P(PackagedSynthRecoverButton, ReloadsTheSynthWithTheSavedStateByteForByte)
{
    if (!amsynthInstalled())
        GTEST_SKIP() << amsynthFile << " is not installed (the amsynth package, which scripts/install-deps.sh installs), or this is a Windows build";
    const SessionLogFolder log;

    auto host = loadContainer();
    ASSERT_TRUE(host->isLoaded());
    const auto saved = openAndSave(*host, bytesOf(amsynthDocument(true, false)), true);
    const auto element = slotElement(saved);
    ASSERT_NE(element.find("binData=\""), std::string::npos) << element;
    ASSERT_EQ(helperCount(), 1);

    constexpr int panelWidth = 368, panelHeight = 384 + 28; // the fixed layout and the strip below it
    NativeParentWindow window(panelWidth, panelHeight);
    ASSERT_TRUE(window.isOpen());
    ASSERT_EQ(host->dispatch(Vst2::effEditOpen, 0, 0, window.handle()), 1);
    const auto idle = [&] {
        host->dispatch(Vst2::effEditIdle);
        window.dispatchEvents();
    };
    struct EditorCloser
    {
        std::function<void()> close;
        ~EditorCloser() { close(); }
    } closer { [&] {
        if (window.numChildren() == 0)
            return;
        host->dispatch(Vst2::effEditClose);
        runHostEventLoopUntil([&] {
            idle();
            return window.numChildren() == 0;
        });
    } };
    ASSERT_TRUE(runHostEventLoopUntil([&] {
        idle();
        const auto shown = window.captureChild();
        return shown.has_value() && shown->width == panelWidth && shown->height == panelHeight;
    }, 10000)) << "the panel was not shown";

    ASSERT_TRUE(killTheHelper());
    ASSERT_TRUE(runHostEventLoopUntil([&] {
        idle();
        host->processReplacing(0, 2, blockSize);
        return log.text().find("slot 1 crashed") != std::string::npos;
    }, 10000)) << "the crash was not seen:\n" << log.text();
    runHostEventLoop(200);
    EXPECT_EQ(log.text().find("reloaded in"), std::string::npos) << "reloaded without the user";

    // Slot 1's edit button, which reads "Recover" while the slot is crashed.
    constexpr int recoverX = 16 + 75, recoverY = 148 + 12;
    ASSERT_TRUE(window.clickAt(recoverX, recoverY));
    ASSERT_TRUE(runHostEventLoopUntil([&] {
        idle();
        return log.text().find("reloaded in") != std::string::npos;
    }, 30000)) << "the click did not recover the slot:\n" << log.text();
    EXPECT_EQ(helperCount(), 1);
    EXPECT_EQ(slotElement(host->getChunk(ChunkKind::Bank)), element) << "after Recover";
}

INSTANTIATE_TEST_SUITE_P(Panel, PackagedSynthRecoverButton, ::testing::Values(true),
                         [](const auto&) { return std::string("AmsynthInAHelper"); });
} // namespace
