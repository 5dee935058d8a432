// The container's VST3 and LV2 builds as hosts of those formats meet them: what they are, the
// parameter list they show, and a project saved by a host of one format reopened by a host of the
// other, sounding the same.
#include "FormatHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace pendulum::formats;

constexpr int kBlock = 256;

std::string formatName(const ::testing::TestParamInfo<Format>& info)
{
    return nameOf(info.param);
}

/** The left channel of `blocks` blocks, a note played in the first. */
std::vector<float> render(HostedBuild& build, int blocks)
{
    std::vector<float> left;
    for (int block = 0; block < blocks; ++block)
    {
        build.play(block == 0 ? std::vector<int> { 69 } : std::vector<int> {});
        const auto* samples = build.output().getReadPointer(0);
        left.insert(left.end(), samples, samples + kBlock);
    }
    return left;
}

class FormatBuild : public ::testing::TestWithParam<Format>
{
};

TEST_P(FormatBuild, LoadsAsTheContainerInstrumentWithItsFixedParameterList)
{
    HostedBuild build(GetParam());
    ASSERT_TRUE(build.isLoaded()) << build.error();
    auto& plugin = build.plugin();

    EXPECT_EQ(plugin.getName(), "PluginPendulum(Synth)");
    EXPECT_TRUE(plugin.acceptsMidi());
    EXPECT_EQ(plugin.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(plugin.getTotalNumInputChannels(), 0);
    const auto description = plugin.getPluginDescription();
    EXPECT_TRUE(description.isInstrument);
    if (GetParam() == Format::lv2)
        EXPECT_EQ(description.fileOrIdentifier, PENDULUM_LV2_URI); // never the bundle's folder

    // The 1024 forwarded parameters, whatever is loaded, each once with its fixed ID. Besides
    // them the host sees only what its format adds: the bypass, and in VST3 the wrapper's
    // parameters that carry MIDI controllers (130 for each of the 16 channels).
    const auto forwarded = build.forwardedParameters();
    EXPECT_EQ(forwarded.size(), 1024u);
    const int formatsOwn = GetParam() == Format::vst3 ? 1 + 16 * 130 : 1;
    EXPECT_EQ(plugin.getParameters().size(), 1024 + formatsOwn);
    ASSERT_NE(plugin.getBypassParameter(), nullptr);
    if (GetParam() == Format::vst3)
    {
        // The IDs are the indices, in the container's order, the bypass right after them.
        for (int i = 0; i < 1024; ++i)
            EXPECT_EQ(plugin.getParameters()[i], forwarded.at(i)) << i;
        EXPECT_EQ(plugin.getParameters()[1024], plugin.getBypassParameter());
    }
}

TEST_P(FormatBuild, ParameterNamesAreNumberedWhenEmptyAndAVst3HostIsToldTheLoadedPluginsNames)
{
    HostedBuild build(GetParam());
    ASSERT_TRUE(build.isLoaded()) << build.error();
    const auto forwarded = build.forwardedParameters();
    ASSERT_EQ(forwarded.size(), 1024u);
    EXPECT_EQ(forwarded.at(0)->getName(64), "Parameter 1");
    EXPECT_EQ(forwarded.at(1023)->getName(64), "Parameter 1024");

    build.prepare(48000.0, kBlock);
    ASSERT_TRUE(build.openProject(projectWith("PlainSynth", "WideSynth", 0, false)));
    if (GetParam() == Format::vst3)
    {
        // The host reads the titles it was told: the active plugin's, once the restore is over.
        EXPECT_TRUE(runMessageLoopUntil([&] { return forwarded.at(0)->getName(64) == "Gain"; }))
            << forwarded.at(0)->getName(64); // PlainSynth's first parameter
        EXPECT_EQ(forwarded.at(1023)->getName(64), "Parameter 1024"); // PlainSynth has far fewer
    }
    else
    {
        // An LV2 host knows the names of the plugin's description only.
        EXPECT_EQ(forwarded.at(0)->getName(64), "Parameter 1");
    }
    EXPECT_EQ(build.forwardedParameters(), forwarded) << "the list changed with the load";
}

TEST_P(FormatBuild, AProjectReopenedInTheSameFormatSoundsTheSameAndSavesTheSameDocument)
{
    std::string saved;
    std::vector<float> sound;
    {
        HostedBuild first(GetParam());
        ASSERT_TRUE(first.isLoaded()) << first.error();
        first.prepare(48000.0, kBlock);
        ASSERT_TRUE(first.openProject(projectWith("PlainSynth", "WideSynth", 0, false)));
        saved = first.saveDocument();
        ASSERT_NE(saved.find("PlainSynth"), std::string::npos) << saved;
        sound = render(first, 8);
    }

    HostedBuild reopened(GetParam());
    ASSERT_TRUE(reopened.isLoaded()) << reopened.error();
    reopened.prepare(48000.0, kBlock);
    ASSERT_TRUE(reopened.openProject(saved));
    EXPECT_EQ(reopened.saveDocument(), saved);
    const auto again = render(reopened, 8);
    ASSERT_EQ(again, sound);
    float peak = 0.0f;
    for (float sample : sound)
        peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 0.01f) << "it is not silence that matched";
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatBuild, ::testing::ValuesIn(builtFormats()), formatName);

//==================================================================================================
// A project moved between formats: saved by a host of one, reopened by a host of the other.

struct Move
{
    Format from;
    Format to;
};

class FormatMove : public ::testing::TestWithParam<Move>
{
};

TEST_P(FormatMove, TheDocumentSavedByOneFormatRestoresInTheOtherAndPlaysTheSame)
{
    const auto [from, to] = GetParam();
    std::string saved;
    std::vector<float> sound;
    {
        HostedBuild source(from);
        ASSERT_TRUE(source.isLoaded()) << source.error();
        source.prepare(48000.0, kBlock);
        ASSERT_TRUE(source.openProject(projectWith("PlainSynth", "WideSynth", 1, false)));
        saved = source.saveDocument();
        ASSERT_NE(saved.find("WideSynth"), std::string::npos) << saved;
        sound = render(source, 8);
    }

    HostedBuild target(to);
    ASSERT_TRUE(target.isLoaded()) << target.error();
    target.prepare(48000.0, kBlock);
    ASSERT_TRUE(target.openProject(saved));
    EXPECT_EQ(target.saveDocument(), saved) << "the document changed on its way between formats";
    const auto again = render(target, 8);
    ASSERT_EQ(again, sound);
    float peak = 0.0f;
    for (float sample : sound)
        peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 0.01f) << "it is not silence that matched";
}

std::vector<Move> movesBetweenBuiltFormats()
{
    std::vector<Move> moves;
    for (auto from : builtFormats())
        for (auto to : builtFormats())
            if (from != to)
                moves.push_back({ from, to });
    return moves;
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatMove, ::testing::ValuesIn(movesBetweenBuiltFormats()),
                         [](const auto& info) {
                             return std::string(nameOf(info.param.from)) + "To" + nameOf(info.param.to);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FormatMove);
} // namespace
