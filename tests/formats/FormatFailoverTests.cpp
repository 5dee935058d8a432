// A real segfault in a slot's plugin, through the VST3 and LV2 builds: the slot's helper process
// dies, the other slot plays the block of the failure and on, the host's parameter list stays as
// it was, and the helper is replaced.
#include "CrashProbe.h"
#include "FaultySynthFaults.h"
#include "FormatHost.h"
#include "HelperProcesses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace pendulum::formats;
using pendulum::rawhost::helperCount;
namespace faulty = pendulum::fixtures::faulty;

/** What the host knows of the parameter list: each parameter's ID, in order. */
std::vector<juce::String> parameterIds(juce::AudioPluginInstance& plugin)
{
    std::vector<juce::String> ids;
    for (auto* parameter : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            ids.push_back(hosted->getParameterID());
    return ids;
}

class FormatFailover : public ::testing::TestWithParam<Format>
{
};

TEST_P(FormatFailover, ASegfaultInTheActiveSlotIsPlayedThroughByTheOtherSlot)
{
    {
        HostedBuild build(GetParam());
        ASSERT_TRUE(build.isLoaded()) << build.error();
        // A bounce: every block waits for its helper, so the machine's load cannot make one late.
        build.prepare(48000.0, 256, true);
        ASSERT_TRUE(build.openProject(projectWith(faulty::fileNames[faulty::segfault], "PlainSynth", 0, true, true)));
        ASSERT_TRUE(runMessageLoopUntil([] { return helperCount() == 2; })) << "both slots run in helpers";
        const auto idsBefore = parameterIds(build.plugin());
        ASSERT_GE(idsBefore.size(), 1024u);

        build.play({ 69 });
        ASSERT_GT(build.peak(), 0.01f);

        // The fault strikes in this block; the other slot plays it, with the held note.
        build.play({ pendulum::fixtures::crash_probe::kCrashNote });
        EXPECT_GT(build.peak(), 0.01f) << "silent in the block of the failure";
        for (int block = 0; block < 8; ++block)
        {
            build.play();
            EXPECT_GT(build.peak(), 0.01f) << "block " << block;
            EXPECT_TRUE(build.outputIsFinite());
        }

        EXPECT_EQ(parameterIds(build.plugin()), idsBefore) << "the parameter list changed at the switch";

        // The failed helper is replaced by a new one with the plugin reloaded.
        EXPECT_TRUE(runMessageLoopUntil([] { return helperCount() == 2; }));
        const auto document = build.saveDocument();
        EXPECT_NE(document.find(faulty::fileNames[faulty::segfault]), std::string::npos) << document;
    }
    EXPECT_TRUE(runMessageLoopUntil([] { return helperCount() == 0; })) << "a helper outlived its host";
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatFailover, ::testing::ValuesIn(builtFormats()),
                         [](const auto& info) { return std::string(nameOf(info.param)); });
} // namespace
