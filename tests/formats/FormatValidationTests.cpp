// The validation suite's checks that are not about VST 2's own calls, made through the VST3 and
// LV2 builds: every rate and block size plays a note, stops it at its note-off and stays clean,
// in process and with the slots in helper processes; the bypass each format offers silences the
// instrument; the slots' latency reaches the host; a broken or truncated document changes nothing.
#include "FormatHost.h"
#include "HelperProcesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>

namespace
{
using namespace pendulum::formats;

constexpr int kNoteOnSample = 100;
constexpr int kNoteOffSample = 4000;
constexpr int kRenderedSamples = 6000;

class FormatRendering : public ::testing::TestWithParam<std::tuple<Format, bool>>
{
};

TEST_P(FormatRendering, EveryRateAndBlockSizePlaysTheNoteStopsItAndStaysClean)
{
    const auto [format, isolated] = GetParam();
    // In helper processes the blocks are rendered offline, where every block waits for its helper:
    // what is judged is how each block sounds, not whether a busy machine made one late.
    const auto openAt = [format = format, isolated = isolated](double rate, int blockSize) {
        auto build = std::make_unique<HostedBuild>(format);
        if (!build->isLoaded())
            return build;
        build->prepare(rate, blockSize, isolated);
        if (!build->openProject(projectWith("PlainSynth", "WideSynth", 0, isolated)))
            return std::unique_ptr<HostedBuild>();
        return build;
    };
    auto build = openAt(48000.0, 256);
    ASSERT_TRUE(build != nullptr && build->isLoaded());
    if (isolated)
        ASSERT_GT(pendulum::rawhost::helperCount(), 0) << "the slots fell back to the host's process";

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int blockSize : { 1, 7, 64, 256, 1000, 1024 })
        {
            const auto where = std::to_string((int) rate) + " Hz, " + std::to_string(blockSize) + " samples";
            // A VST3 host prepares the same instance again. An LV2 host makes a new instance for
            // every rate and block size, given the old one's state, which the container restores
            // on its own message thread: the case opens the project in a new instance instead.
            if (format == Format::lv2)
            {
                build.reset();
                build = openAt(rate, blockSize);
                ASSERT_TRUE(build != nullptr && build->isLoaded()) << where;
            }
            else
            {
                build->prepare(rate, blockSize, isolated);
            }

            float soundBeforeOff = 0.0f;
            bool silentAfterOff = true;
            bool finite = true;
            for (int start = 0; start < kRenderedSamples; start += blockSize)
            {
                juce::MidiBuffer events;
                if (kNoteOnSample >= start && kNoteOnSample < start + blockSize)
                    events.addEvent(juce::MidiMessage::noteOn(1, 69, (juce::uint8) 100), kNoteOnSample - start);
                if (kNoteOffSample >= start && kNoteOffSample < start + blockSize)
                    events.addEvent(juce::MidiMessage::noteOff(1, 69), kNoteOffSample - start);
                build->playEvents(events);
                finite = finite && build->outputIsFinite();

                const auto* left = build->output().getReadPointer(0);
                for (int i = 0; i < blockSize; ++i)
                {
                    if (start + i < kNoteOffSample)
                        soundBeforeOff = std::max(soundBeforeOff, std::abs(left[i]));
                    else if (left[i] != 0.0f)
                        silentAfterOff = false;
                }
            }
            EXPECT_TRUE(finite) << where;
            EXPECT_GT(soundBeforeOff, 0.1f) << where << ": the note was not heard";
            EXPECT_TRUE(silentAfterOff) << where << ": the note did not stop at its note off";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatRendering,
                         ::testing::Combine(::testing::ValuesIn(builtFormats()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(nameOf(std::get<0>(info.param)))
                                  + (std::get<1>(info.param) ? "_InHelpers" : "_InProcess");
                         });

class FormatValidation : public ::testing::TestWithParam<Format>
{
};

TEST_P(FormatValidation, TheFormatsBypassSilencesTheInstrumentAndReleasingItPlaysAgain)
{
    HostedBuild build(GetParam());
    ASSERT_TRUE(build.isLoaded()) << build.error();
    build.prepare(48000.0, 256);
    ASSERT_TRUE(build.openProject(projectWith("PlainSynth", "WideSynth", 0, false)));
    auto* bypass = build.plugin().getBypassParameter();
    ASSERT_NE(bypass, nullptr) << "the host offers no bypass";

    bypass->setValueNotifyingHost(1.0f);
    build.play(); // the host hands the change over with a block
    for (int block = 0; block < 4; ++block)
    {
        build.play({ 69 });
        EXPECT_EQ(build.peak(), 0.0f) << "bypassed, block " << block;
    }
    bypass->setValueNotifyingHost(0.0f);
    bool heard = false;
    for (int block = 0; block < 4 && !heard; ++block)
    {
        build.play({ 72 });
        heard = build.peak() > 0.01f;
    }
    EXPECT_TRUE(heard) << "the bypass was released but the instrument stayed silent";
}

TEST_P(FormatValidation, BrokenAndTruncatedDocumentsAreRefusedAndChangeNothing)
{
    HostedBuild build(GetParam());
    ASSERT_TRUE(build.isLoaded()) << build.error();
    build.prepare(48000.0, 256);
    ASSERT_TRUE(build.openProject(projectWith("PlainSynth", "WideSynth", 0, false)));
    const auto before = build.saveDocument();

    for (const std::string foreign : { std::string("x"), std::string(300, '\x7f'), before.substr(0, before.size() / 2) })
    {
        ASSERT_TRUE(build.restoreDocument(foreign));
        // A refused document leaves the container's own in place; one that is still waiting for
        // the container is handed back as it came until the container has refused it.
        EXPECT_TRUE(runMessageLoopUntil([&] { return build.saveDocument() == before; }))
            << "after a document of " << foreign.size() << " bytes";
    }
    build.play({ 69 });
    EXPECT_GT(build.peak(), 0.01f);
}

TEST_P(FormatValidation, TheHostHearsTheLatencyOfTheSlotsTheWayItsFormatTellsIt)
{
    HostedBuild build(GetParam());
    ASSERT_TRUE(build.isLoaded()) << build.error();
    build.prepare(48000.0, 256);
    EXPECT_EQ(build.plugin().getLatencySamples(), 0);
    // The container aligns its slots to the larger latency and reports that (VST3: a restart with
    // "latency changed"; LV2: the latency port, read by the host after each block).
    ASSERT_TRUE(build.openProject(projectWith("LatencySynth256", "LatencySynth512", 0, false)));
    EXPECT_TRUE(runMessageLoopUntil([&] {
        build.play();
        return build.plugin().getLatencySamples() == 512;
    })) << build.plugin().getLatencySamples();
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatValidation, ::testing::ValuesIn(builtFormats()),
                         [](const auto& info) { return std::string(nameOf(info.param)); });
} // namespace
