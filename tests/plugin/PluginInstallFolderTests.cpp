// The plugin installed in a folder of any name, and hosting plugins from one: letters outside ASCII,
// another script, a path longer than the system's classic limit of 260 characters. The container
// finds its helper next to itself, the helper gets the plugin's path intact, and the slot plays
// isolated.
#include "FixturePaths.h"
#include "HelperProcesses.h"
#include "PluginHost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace pendulum::rawhost;
namespace fs = std::filesystem;

constexpr int blockSize = 256;

struct FolderCase
{
    const char* name;
    std::string install; // the plugin's folder, under a fresh folder of the test's, in UTF-8
    std::string plugins; // the hosted plugin's folder
    int longerThan;      // the hosted plugin's full path is longer than this (0: any length)
};

void PrintTo(const FolderCase& folderCase, std::ostream* out)
{
    *out << folderCase.name;
}

std::string longFolder()
{
    std::string path;
    for (int part = 0; part < 6; ++part)
        path += std::string(part == 0 ? "" : "/") + "a-folder-with-a-long-name-to-pass-the-limit-" + std::to_string(part);
    return path;
}

/** The text with XML's numeric character references (&#233; &#x4E2D;) written out in UTF-8. */
std::string withCharactersWrittenOut(const std::string& xml)
{
    std::string out;
    for (std::size_t i = 0; i < xml.size(); ++i)
    {
        const auto end = xml.find(';', i);
        if (xml.compare(i, 2, "&#") != 0 || end == std::string::npos || end - i > 10)
        {
            out += xml[i];
            continue;
        }
        const bool hex = xml[i + 2] == 'x' || xml[i + 2] == 'X';
        const auto code = (unsigned long) std::strtoul(xml.substr(i + (hex ? 3 : 2), end - i - (hex ? 3 : 2)).c_str(), nullptr, hex ? 16 : 10);
        if (code < 0x80)
            out += (char) code;
        else if (code < 0x800)
            out += { (char) (0xC0 | (code >> 6)), (char) (0x80 | (code & 0x3F)) };
        else if (code < 0x10000)
            out += { (char) (0xE0 | (code >> 12)), (char) (0x80 | ((code >> 6) & 0x3F)), (char) (0x80 | (code & 0x3F)) };
        else
            out += { (char) (0xF0 | (code >> 18)), (char) (0x80 | ((code >> 12) & 0x3F)), (char) (0x80 | ((code >> 6) & 0x3F)),
                     (char) (0x80 | (code & 0x3F)) };
        i = end;
    }
    return out;
}

/** The variable's value, put back when the object goes. */
class EnvironmentWithout
{
public:
    explicit EnvironmentWithout(const char* variable) : name(variable)
    {
        if (const char* value = std::getenv(name))
            saved = value;
        set("");
    }
    ~EnvironmentWithout() { set(saved.c_str()); }

private:
    void set(const char* value)
    {
#if defined(_WIN32)
        _putenv_s(name, value);
#else
        if (*value == 0)
            unsetenv(name);
        else
            setenv(name, value, 1);
#endif
    }
    const char* name;
    std::string saved;
};

class InstallFolders : public ::testing::TestWithParam<FolderCase>
{
protected:
    void SetUp() override
    {
        std::random_device random;
        root = fs::temp_directory_path() / ("pendulum-folders-" + std::to_string(random()));
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    /** The file copied into the folder (which is made first); its path in UTF-8. */
    std::string copyInto(const fs::path& folder, const fs::path& file)
    {
        fs::create_directories(folder);
        const auto target = (folder / file.filename()).make_preferred();
        fs::copy_file(file, target, fs::copy_options::overwrite_existing);
        return target.u8string();
    }

    fs::path root;
};

TEST_P(InstallFolders, ThePluginInstalledThereRunsASlotFromThereInAHelper)
{
    const auto& param = GetParam();
    // The container looks for its helper next to itself, unless told otherwise.
    EnvironmentWithout helperOverride("PENDULUM_SLOT_HOST");

    const fs::path built = fs::u8path(PENDULUM_PLUGIN_PATH);
    const auto install = root / fs::u8path(param.install);
    const auto plugin = copyInto(install, built);
#if defined(_WIN32)
    copyInto(install, built.parent_path() / "pendulum-slot-host.exe");
#else
    copyInto(install, built.parent_path() / "pendulum-slot-host");
#endif
    const auto synth = copyInto(root / fs::u8path(param.plugins), fs::u8path(pendulum::fixtures::fixturePath("PlainSynth")));
    ASSERT_GT((int) synth.size(), param.longerThan) << synth;

    auto host = std::make_unique<RawVstHost>();
    ASSERT_TRUE(host->load(plugin)) << host->error();
    host->open();
    host->setOffline(true); // every block waits for its helper: the machine's load cannot make one late
    host->setSampleRate(48000.0);
    host->setBlockSize(blockSize);
    const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pluginData>"
                                 "<main_plugin activePlugin=\"0\" instanceName=\"folders\" separateProcesses=\"1\"/>"
                                 "<plugin index=\"0\" filePath=\"" + synth + "\"/></pluginData>";
    host->setChunk(ChunkKind::Bank, std::vector<unsigned char>(document.begin(), document.end()));
    host->resume();
    ASSERT_TRUE(runHostEventLoopUntil([&] { return host->parameterName(0) != ""; })) << "the slot was not restored";
    EXPECT_TRUE(runHostEventLoopUntil([&] { return helperCount() == 1; })) << helperCount() << " helpers";

    host->sendMidi({ noteOn(69, 100, 0) });
    host->processReplacing(0, 2, blockSize);
    float peak = 0.0f;
    for (float sample : host->output(0))
        peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 0.01f) << "the slot is silent";

    const auto chunk = host->getChunk(ChunkKind::Bank);
    const auto saved = withCharactersWrittenOut(std::string(chunk.begin(), chunk.end()));
    EXPECT_NE(saved.find(synth), std::string::npos) << "the project names the plugin by its path as it is";

    host.reset();
    EXPECT_TRUE(runHostEventLoopUntil([&] { return helperCount() == 0; })) << "a helper outlived its host";
}

INSTANTIATE_TEST_SUITE_P(
    Names, InstallFolders,
    ::testing::Values(FolderCase { "AccentedLetters", "Instruments \xC3\xA9t\xC3\xA9/Pendulum", "Synth\xC3\xA9s", 0 },
                      FolderCase { "ChineseAndJapanese", "\xE9\x9F\xB3\xE6\xBA\x90/\xE6\x8F\x92\xE4\xBB\xB6",
                                   "\xE3\x82\xB7\xE3\x83\xB3\xE3\x82\xBB\xE3\x82\xB5\xE3\x82\xA4\xE3\x82\xB6", 0 },
                      // The plugin itself in a folder that deep is found and loaded by the host, and finds its
                      // helper; Wine, though, starts no program from a path that long (by its short
                      // form neither), so the deep folder here is the hosted plugin's.
                      FolderCase { "LongerThan260Characters", "Pendulum", longFolder() + "/plugins", 260 }),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
