// The demonstration's reading of a run: the held notes across a switch, crash to sound, the
// session log it follows, the summary's claims and the picture, on records made up sample by sample.
#include "Phrase.h"
#include "SessionLogTail.h"
#include "Timeline.h"
#include "WaveformPlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace pendulum::demo
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr long long kTotal = 4 * 48000;
constexpr long long kCrash = static_cast<long long>(2.1 * kRate);

/** A record whose output sounds everywhere except in the given silent blocks and sample spans. */
FailoverRecord recordWith(const std::vector<std::pair<long long, long long>>& silentSpans)
{
    FailoverRecord record;
    record.sampleRate = kRate;
    record.blockSize = kBlock;
    record.left.assign(kTotal, 0.25f);
    record.right.assign(kTotal, 0.25f);
    for (const auto& [from, to] : silentSpans)
        for (auto i = from; i < to && i < kTotal; ++i)
            record.left[static_cast<size_t>(i)] = record.right[static_cast<size_t>(i)] = 0.0f;
    record.crashSample = kCrash;
    record.switchSeenSample = (kCrash / kBlock + 1) * kBlock;
    return record;
}

long long blockStart(long long sample)
{
    return sample / kBlock * kBlock;
}

struct HeldCase
{
    const char* name;
    std::vector<std::pair<long long, long long>> silent; // spans of silence after the crash
    bool heard;
    int crashToSoundBlocks;
    int silentBlocksAfterCrash;
};

void PrintTo(const HeldCase& c, std::ostream* out)
{
    *out << c.name;
}

class HeldNotesAcrossSwitch : public ::testing::TestWithParam<HeldCase>
{
};

TEST_P(HeldNotesAcrossSwitch, ReadFromTheOutput)
{
    const auto& c = GetParam();
    const auto phrase = demoPhrase(kRate, kTotal, kCrash);
    const auto timeline = analyse(recordWith(c.silent), phrase);

    EXPECT_EQ(timeline.heldAtCrash.size(), 4u) << "the bass and a three-note chord";
    EXPECT_EQ(timeline.heldNotesHeard, c.heard);
    EXPECT_EQ(timeline.crashToSoundBlocks, c.crashToSoundBlocks);
    EXPECT_EQ(timeline.silentBlocksAfterCrash, c.silentBlocksAfterCrash);
}

const auto chordEnd = static_cast<long long>(4.0 * kRate) - static_cast<long long>(0.25 * kRate) / 4;

/** Every `period`-th block silent from `firstBlock` blocks after the crash's block until the chord's end. */
std::vector<std::pair<long long, long long>> everyNthBlockSilent(int period, int firstBlock)
{
    std::vector<std::pair<long long, long long>> spans;
    for (auto block = blockStart(kCrash) + firstBlock * kBlock; block + kBlock <= chordEnd; block += period * kBlock)
        spans.push_back({ block, block + kBlock });
    return spans;
}

INSTANTIATE_TEST_SUITE_P(
    Demo, HeldNotesAcrossSwitch,
    ::testing::Values(
        // A hot standby takes the crash's block: sound throughout.
        HeldCase{ "HotStandby", {}, true, 0, 0 },
        // The crashed plugin silent until a watchdog's tick 3 blocks on, the held notes from then.
        HeldCase{ "AfterTheTick", { { kCrash, blockStart(kCrash) + 3 * kBlock } }, true, 3, 2 },
        // One block that came late while the notes were held: still heard, and counted.
        HeldCase{ "OneLateBlock", { { blockStart(kCrash) + 40 * kBlock, blockStart(kCrash) + 41 * kBlock } }, true, 0, 0 },
        // A machine too busy for the helpers: every third block late, still mostly heard.
        HeldCase{ "EveryThirdBlockLate", everyNthBlockSilent(3, 2), true, 0, 0 },
        // Sounding in one block of three is not hearing the held notes.
        HeldCase{ "TwoBlocksInThreeSilent", [] {
                      auto spans = everyNthBlockSilent(3, 1);
                      const auto more = everyNthBlockSilent(3, 2);
                      spans.insert(spans.end(), more.begin(), more.end());
                      return spans;
                  }(), false, 0, 0 },
        // The standby sounds only for a moment, then stays silent until the next note.
        HeldCase{ "SilentUntilNextNote", { { blockStart(kCrash) + 4 * kBlock, chordEnd } }, false, 0, 0 },
        // Only the crash note's own sample sounds (the standby plays it for one sample), then
        // nothing until the next note: that blip is not the standby sounding again.
        HeldCase{ "OnlyTheCrashNote", { { kCrash + 1, chordEnd } }, false,
                  static_cast<int>((blockStart(chordEnd) - blockStart(kCrash)) / kBlock),
                  static_cast<int>((blockStart(chordEnd) - blockStart(kCrash)) / kBlock) - 1 }),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

TEST(DemoTimeline, LateBlocksWhileHeldAreCounted)
{
    const auto late = blockStart(kCrash) + 40 * kBlock;
    const auto timeline = analyse(recordWith({ { late, late + kBlock }, { late + 8 * kBlock, late + 9 * kBlock } }),
                                  demoPhrase(kRate, kTotal, kCrash));
    EXPECT_TRUE(timeline.heldNotesHeard);
    EXPECT_EQ(timeline.silentBlocksWhileHeld, 2);
    EXPECT_NE(summaryText(timeline).find("2 silent blocks meanwhile"), std::string::npos) << summaryText(timeline);
}

TEST(DemoPhrase, TheCrashBarHoldsAChordAndStrikesNothingNew)
{
    const auto phrase = demoPhrase(kRate, kTotal, kCrash);
    const auto barStart = static_cast<long long>(2.0 * kRate);
    EXPECT_EQ(phrase.heldAt(kCrash), (std::vector<int>{ 41, 60, 64, 69 }));
    EXPECT_EQ(phrase.nextEventAfter(kCrash), chordEnd);
    EXPECT_EQ(phrase.noteOnsBetween(barStart + 1, static_cast<long long>(4.0 * kRate)), 0);
    // Without a chord place the bar plays its melody.
    EXPECT_EQ(demoPhrase(kRate, kTotal).noteOnsBetween(barStart + 1, static_cast<long long>(4.0 * kRate)), 7);
}

TEST(DemoSummary, TellsWhatTheRunShowedInAFewShortLinesCountingSlotsFromOne)
{
    auto record = recordWith({});
    record.crashCause = "it tried to use memory it does not own (segmentation fault)";
    record.recoveredSample = kCrash + 10 * kBlock;
    record.recoveryText = "slot 1 reloaded in 8 ms with the state of the last save";
    record.snapshotCheck = 1;
    const auto timeline = analyse(record, demoPhrase(kRate, kTotal, kCrash));

    RunDescription isolated{ "SegfaultSynth", true, {}, true, 50 };
    const auto lines = summaryLines(timeline, isolated);
    const std::vector<std::string> expected {
        "crash:      slot 1 (SegfaultSynth, in its own process) at 2.100 s: it tried to use memory it does not own "
        "(segmentation fault)",
        "host:       lived on: only the process of slot 1 ended",
        "switch:     seen by the host at 2.101 s; the hot standby (slot 2) sounded 0 ms after the crash, in the crash's "
        "own block",
        "silence:    0 silent blocks after the crash, 0 at the switch (blocks of 256 samples)",
        "held notes: 4 held at the crash, heard across the switch until 3.938 s",
        "recovery:   slot 1 back with the state of the last save at 2.153 s, 53 ms after the crash (reloaded in 8 ms)",
    };
    EXPECT_EQ(lines, expected);
    for (const auto& line : lines)
        EXPECT_LE(line.size(), 130u) << line;

    const auto text = summaryText(timeline, isolated);
    EXPECT_EQ(text.rfind("summary:\n  crash:", 0), 0u) << text;
    EXPECT_EQ(text.find("slot 0"), std::string::npos) << text;

    RunDescription fellBack{ "CrashPlainSynth", false, "pendulum-slot-host is not beside the plugin", true, 50 };
    const auto fallback = summaryLines(timeline, fellBack);
    ASSERT_FALSE(fallback.empty());
    EXPECT_EQ(fallback[0], "note:       slot 1 could not run in its own process (pendulum-slot-host is not beside the "
                           "plugin), so it reported its crash instead");
    EXPECT_EQ(summaryText(timeline, fellBack).find("lived on"), std::string::npos);

    record.snapshotCheck = 0;
    EXPECT_NE(summaryText(analyse(record, demoPhrase(kRate, kTotal, kCrash)), isolated)
                  .find("with a state other than that of the last save"),
              std::string::npos);
}

TEST(DemoPicture, ShowsOnlyWhatHappenedWithMarkersInStrokesOfTheirOwn)
{
    const PlotLabels labels{ "TITLE", "SLOT 1: A", "SLOT 2: B" };
    const auto count = [](const IndexedImage& image, std::uint8_t colour) {
        return std::count(image.pixels().begin(), image.pixels().end(), colour);
    };
    // The palette's entries (WaveformPlot.cpp): the silence's shade, the crash, switch and restart marks.
    constexpr std::uint8_t crashMark = 5, switchMark = 6, silenceShade = 7, restartMark = 9;
    ASSERT_EQ(plotFailover(recordWith({}), analyse(recordWith({}), demoPhrase(kRate, kTotal, kCrash)), labels)
                  .palette()
                  .size(),
              10u);

    // The standby sounded in the crash's own block: no silence shaded, no legend entry for one.
    auto seamless = recordWith({});
    seamless.recoveredSample = kCrash + 10 * kBlock;
    const auto seamlessPicture = plotFailover(seamless, analyse(seamless, demoPhrase(kRate, kTotal, kCrash)), labels);
    EXPECT_EQ(count(seamlessPicture, silenceShade), 0);
    EXPECT_GT(count(seamlessPicture, crashMark), 0);
    EXPECT_GT(count(seamlessPicture, switchMark), 0);
    EXPECT_GT(count(seamlessPicture, restartMark), 0);

    // Three blocks of silence after the crash: shaded, and named in the legend.
    auto gap = recordWith({ { blockStart(kCrash), blockStart(kCrash) + 3 * kBlock } });
    const auto gapPicture = plotFailover(gap, analyse(gap, demoPhrase(kRate, kTotal, kCrash)), labels);
    EXPECT_GT(count(gapPicture, silenceShade), 0);
    EXPECT_EQ(count(gapPicture, restartMark), 0) << "no restart marked where none happened";

    // Crash and switch fall on the same column: their lines differ in stroke, not only in colour.
    const auto strokeOf = [&](std::uint8_t colour) {
        std::vector<bool> column;
        for (int x = 0; x < seamlessPicture.width(); ++x)
        {
            std::vector<bool> rows;
            for (int y = 0; y < seamlessPicture.height(); ++y)
                rows.push_back(seamlessPicture.at(x, y) == colour);
            if (std::count(rows.begin(), rows.end(), true) > 100)
                return rows;
        }
        return column;
    };
    const auto crashStroke = strokeOf(crashMark), switchStroke = strokeOf(switchMark), restartStroke = strokeOf(restartMark);
    ASSERT_FALSE(crashStroke.empty());
    EXPECT_NE(std::count(crashStroke.begin(), crashStroke.end(), true),
              std::count(switchStroke.begin(), switchStroke.end(), true));
    EXPECT_NE(std::count(switchStroke.begin(), switchStroke.end(), true),
              std::count(restartStroke.begin(), restartStroke.end(), true));
}

TEST(DemoSessionLog, ReadsWholeLinesAsTheyAppear)
{
    const auto folder = std::filesystem::temp_directory_path()
                      / ("pendulum-demo-log-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "session-old-1.log") << "2026-01-01 00:00:00.000  demo  from an earlier run\n"; }

    SessionLogTail tail(folder.u8string());
    EXPECT_FALSE(std::filesystem::exists(folder / "session-old-1.log")) << "earlier sessions are cleared";
    EXPECT_TRUE(tail.poll().empty());

    const auto file = folder / "session-2026-12-11_10-00-00-42.log";
    {
        std::ofstream out(file, std::ios::binary);
        out << "2026-12-11 10:00:00.100  demo  project restored: slot 1 SegfaultSynth\n"
               "2026-12-11 10:00:01.250  demo  slot 1 crashed: it tried to use memory it does not own; play";
    }
    EXPECT_EQ(tail.poll(), (std::vector<std::string>{ "project restored: slot 1 SegfaultSynth" }));
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << "ing slot 2\r\n";
    }
    EXPECT_EQ(tail.poll(), (std::vector<std::string>{ "slot 1 crashed: it tried to use memory it does not own; playing slot 2" }));
    EXPECT_TRUE(tail.poll().empty());

    // The plugin loaded again in the same process may start a second file.
    { std::ofstream(folder / "session-2026-12-11_10-00-05-42.log") << "2026-12-11 10:00:05.000  demo  project restored\n"; }
    EXPECT_EQ(tail.poll(), (std::vector<std::string>{ "project restored" }));

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(DemoSessionLog, EventTextFollowsStampAndInstanceName)
{
    EXPECT_EQ(sessionEventText("2026-12-11 12:04:31.250  demo  slot 1 reloaded in 8 ms"), "slot 1 reloaded in 8 ms");
    EXPECT_EQ(sessionEventText("2026-12-11 12:04:31.250  my synth  a (b)  c"), "a (b)  c");
    EXPECT_EQ(sessionEventText("no stamp"), "no stamp");
}

} // namespace
} // namespace pendulum::demo
