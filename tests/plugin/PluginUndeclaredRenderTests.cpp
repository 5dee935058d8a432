// The built plugin in a host that exports faster than real time while it answers the process-level
// query with 0 ("not supported"): the raw host renders three seconds as fast as it can, and the
// synth in slot 1 reports a crash after one second of audio. The switch to slot 2 comes at that
// point of the render (at the latest one watch period of rendered audio later), not after the
// render, when the watchdog's clock would first have ticked.
#include "FixturePaths.h"
#include "PluginHost.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace pendulum::rawhost;
using pendulum::fixtures::fixturePath;

constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int renderBlocks = 563;  // three seconds
constexpr int firstFailing = 188;  // OneSecondCrashSynth fails once 48000 samples are rendered
constexpr int periodBlocks = 188;  // the default watch period, one second, in blocks (rounded up)

std::vector<unsigned char> bytesOf(const std::string& text)
{
    return { text.begin(), text.end() };
}

/** Slot 1 crashes one second in, slot 2 plays a tone; automatic switch on, recovery off, in process. */
std::string project()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pluginData>"
           "<main_plugin activePlugin=\"0\" optionB0=\"0\" optionB1=\"0\" optionB2=\"1\" optionB3=\"1\" "
           "instanceName=\"export\" separateProcesses=\"0\"/>"
           "<plugin index=\"0\" filePath=\"" + fixturePath("OneSecondCrashSynth") + "\"/>"
           "<plugin index=\"1\" filePath=\"" + fixturePath("PlainSynth") + "\"/></pluginData>";
}

float peakOf(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float sample : samples)
        peak = std::max(peak, std::abs(sample));
    return peak;
}

TEST(UndeclaredExport, ACrashOneSecondIntoAFastRenderSwitchesAtThatPointOfTheRender)
{
    auto host = loadContainer();
    ASSERT_TRUE(host->isLoaded());
    host->setAnswersProcessLevel(false);
    host->setSampleRate(rate);
    host->setBlockSize(blockSize);
    host->setChunk(ChunkKind::Bank, bytesOf(project()));
    host->resume();
    ASSERT_TRUE(runHostEventLoopUntil([&] { return host->parameterName(0) != ""; })) << "the slots were not restored";
    runHostEventLoop(200);

    // The export: a held note, then block after block with nothing in between.
    std::vector<float> peaks;
    peaks.reserve(renderBlocks);
    host->sendMidi({ noteOn(69, 110, 0) });
    for (int block = 0; block < renderBlocks; ++block)
    {
        host->processReplacing(0, 2, blockSize);
        peaks.push_back(peakOf(host->output(0)));
    }

    for (int block = 1; block < firstFailing; ++block)
        ASSERT_GT(peaks[(size_t) block], 0.1f) << "slot 1 before its crash, block " << block;
    // Silence from the crash until the switch, which comes within one watch period of audio.
    int switchBlock = firstFailing;
    while (switchBlock < renderBlocks && peaks[(size_t) switchBlock] < 1.0e-6f)
        ++switchBlock;
    EXPECT_LE(switchBlock, firstFailing + periodBlocks) << "slot 2 first sounded at block " << switchBlock;
    for (int block = switchBlock; block < renderBlocks; ++block)
        ASSERT_GT(peaks[(size_t) block], 0.1f) << "slot 2 after the switch, block " << block;
}
} // namespace
