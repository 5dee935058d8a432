// A project moved between the VST 2 build and the VST3 and LV2 builds, both ways: the document
// saved by one restores in the other, which saves it unchanged and plays the same samples. The
// VST 2 build is loaded by the raw test host (through its entry point, as a VST 2 DAW loads it).
#include "FormatHost.h"
#include "RawVstHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace pendulum::formats;
using pendulum::rawhost::ChunkKind;
using pendulum::rawhost::RawVstHost;

constexpr int kBlock = 256;
// Eight blocks of 256 give 2048 left-channel samples per render, compared sample for sample
// between the two builds.
constexpr int kBlocks = 8;

// Returns null if the VST 2 library does not load; otherwise it opens the plugin, sets the rate
// and block size, and resumes it last, the order a VST 2 host follows before processing. The 48000
// Hz and kBlock match what each HostedBuild is prepared with here, so both renders are made under
// the same conditions.
std::unique_ptr<RawVstHost> loadVst2Build()
{
    auto host = std::make_unique<RawVstHost>();
    if (!host->load(PENDULUM_VST2_PLUGIN_PATH))
        return nullptr;
    host->open();
    host->setSampleRate(48000.0);
    host->setBlockSize(kBlock);
    host->resume();
    return host;
}

/** The VST 2 host hands the chunk over; like FormatHost's openProject, a line end shows the restore's end. */
bool openVst2Project(RawVstHost& host, const std::string& document)
{
    // Until the container has taken the chunk, getChunk hands back exactly what was given,
    // trailing line end included. So the wait ends only when a non-empty chunk differs from it,
    // meaning the container has put its own saved document in place. It returns false if that
    // never happens before runMessageLoopUntil's default 20 s.
    const auto given = document + "\n";
    host.setChunk(ChunkKind::Bank, std::vector<unsigned char>(given.begin(), given.end()));
    return runMessageLoopUntil([&] {
        const auto chunk = host.getChunk(ChunkKind::Bank);
        return !chunk.empty() && std::string(chunk.begin(), chunk.end()) != given;
    });
}

// The bank chunk as text, compared byte for byte with what a HostedBuild's saveDocument gives.
std::string vst2Document(RawVstHost& host)
{
    const auto chunk = host.getChunk(ChunkKind::Bank);
    return std::string(chunk.begin(), chunk.end());
}

// Sends note 69 with the first block only and keeps channel 0, as render does for a HostedBuild,
// so the two vectors can be compared with ==.
std::vector<float> renderVst2(RawVstHost& host)
{
    std::vector<float> left;
    for (int block = 0; block < kBlocks; ++block)
    {
        host.sendMidi(block == 0 ? std::vector<pendulum::rawhost::MidiMessage> { pendulum::rawhost::noteOn(69, 100, 0) }
                                 : std::vector<pendulum::rawhost::MidiMessage> {});
        host.processReplacing(0, 2, kBlock);
        left.insert(left.end(), host.output(0).begin(), host.output(0).end());
    }
    return left;
}

std::vector<float> render(HostedBuild& build)
{
    std::vector<float> left;
    for (int block = 0; block < kBlocks; ++block)
    {
        build.play(block == 0 ? std::vector<int> { 69 } : std::vector<int> {});
        const auto* samples = build.output().getReadPointer(0);
        left.insert(left.end(), samples, samples + kBlock);
    }
    return left;
}

// A render that matched might be silence in both builds, so the tests also require this peak to be
// above 0.01.
float peakOf(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float sample : samples)
        peak = std::max(peak, std::abs(sample));
    return peak;
}

class FormatVst2Move : public ::testing::TestWithParam<Format>
{
};

TEST_P(FormatVst2Move, TheVst2DocumentRestoresInThisFormatAndPlaysTheSame)
{
    std::string saved;
    std::vector<float> sound;
    {
        auto vst2 = loadVst2Build();
        ASSERT_NE(vst2, nullptr);
        // An active slot of 1 makes WideSynth, index 1, the one that plays, so the saved document
        // must name it.
        ASSERT_TRUE(openVst2Project(*vst2, projectWith("PlainSynth", "WideSynth", 1, false)));
        saved = vst2Document(*vst2);
        ASSERT_NE(saved.find("WideSynth"), std::string::npos) << saved;
        sound = renderVst2(*vst2);
    }

    HostedBuild target(GetParam());
    ASSERT_TRUE(target.isLoaded()) << target.error();
    target.prepare(48000.0, kBlock);
    ASSERT_TRUE(target.openProject(saved));
    EXPECT_EQ(target.saveDocument(), saved);
    EXPECT_EQ(render(target), sound);
    EXPECT_GT(peakOf(sound), 0.01f) << "it is not silence that matched";
}

TEST_P(FormatVst2Move, ThisFormatsDocumentRestoresInTheVst2BuildAndPlaysTheSame)
{
    std::string saved;
    std::vector<float> sound;
    {
        HostedBuild source(GetParam());
        ASSERT_TRUE(source.isLoaded()) << source.error();
        source.prepare(48000.0, kBlock);
        // The slots are swapped here, so WideSynth is again the active slot, now at index 0.
        ASSERT_TRUE(source.openProject(projectWith("WideSynth", "PlainSynth", 0, false)));
        saved = source.saveDocument();
        ASSERT_NE(saved.find("WideSynth"), std::string::npos) << saved;
        sound = render(source);
    }

    auto vst2 = loadVst2Build();
    ASSERT_NE(vst2, nullptr);
    ASSERT_TRUE(openVst2Project(*vst2, saved));
    EXPECT_EQ(vst2Document(*vst2), saved);
    EXPECT_EQ(renderVst2(*vst2), sound);
    EXPECT_GT(peakOf(sound), 0.01f) << "it is not silence that matched";
}

// One instance per built format, each run in both directions by the two tests above.
INSTANTIATE_TEST_SUITE_P(Formats, FormatVst2Move, ::testing::ValuesIn(builtFormats()),
                         [](const auto& info) { return std::string(nameOf(info.param)); });
} // namespace
