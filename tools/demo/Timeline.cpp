/*
 * Reads a FailoverRecord back as a timeline of the crash and puts it into words. analyse copies
 * the positions the run recorded, then measures on the rendered samples where sound returned after
 * the crash note and how many blocks stayed silent after the crash and at the switch. It also
 * judges whether the notes held at the crash were heard across it, asking the phrase which notes
 * were held and until when. summaryLines turns that timeline, with a RunDescription of how the run
 * was set up, into lines people read, and summaryText indents them under a heading. A sample
 * counts as sound only when its magnitude exceeds kSilenceThreshold on either channel.
 */
#include "Timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pendulum::demo
{

namespace
{
bool audible(float sample)
{
    return std::abs(sample) > kSilenceThreshold;
}

long long firstAudibleFrom(const FailoverRecord& record, long long from)
{
    // Scans both channels sample by sample from from, clamped at 0, and gives -1 when nothing
    // after it is audible.
    for (auto i = std::max(0LL, from); i < record.renderedSamples(); ++i)
        if (audible(record.left[static_cast<size_t>(i)]) || audible(record.right[static_cast<size_t>(i)]))
            return i;
    return -1;
}

long long blockStartOf(long long sample, int blockSize)
{
    // Rounds down to the start of the block holding the sample: sample 1000 in blocks of 256 gives
    // 768.
    return sample / blockSize * blockSize;
}

long long firstNoteOnFrom(const Phrase& phrase, long long from)
{
    // Note-offs are skipped by their zero velocity; gives the first note-on at or after from, in
    // the order events() lists them, or -1.
    for (const auto& event : phrase.events())
        if (event.velocity > 0 && event.sample >= from)
            return event.sample;
    return -1;
}

int silentBlocksBetween(const FailoverRecord& record, long long fromBlock, long long toBlock)
{
    int count = 0;
    // Counts blocks by their start, from fromBlock up to but not including toBlock; when toBlock
    // is not past fromBlock the count is 0.
    for (auto block = fromBlock; block < toBlock; block += record.blockSize)
        count += isSilentBlock(record, block) ? 1 : 0;
    return count;
}

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", seconds);
    return text;
}
} // namespace

bool isSilentBlock(const FailoverRecord& record, long long blockStart)
{
    const auto end = std::min(blockStart + record.blockSize, record.renderedSamples());
    for (auto i = blockStart; i < end; ++i)
        if (audible(record.left[static_cast<size_t>(i)]) || audible(record.right[static_cast<size_t>(i)]))
            return false;
    return true;
}

double FailoverTimeline::crashToAudibleMs() const
{
    // The crash-to-sound gap in ms, or -1 without a crash or a return of sound: 480 samples at
    // 48000 Hz give 10 ms.
    return crashed() && audibleAgain() ? static_cast<double>(audibleSample - crashSample) * 1000.0 / sampleRate : -1.0;
}

FailoverTimeline analyse(const FailoverRecord& record, const Phrase& phrase)
{
    FailoverTimeline timeline;
    timeline.sampleRate = record.sampleRate;
    timeline.blockSize = record.blockSize;
    timeline.crashSample = record.crashSample;
    timeline.switchSeenSample = record.switchSeenSample;
    timeline.crashToldSample = record.crashToldSample;
    timeline.crashCause = record.crashCause;
    timeline.recoveredSample = record.recoveredSample;
    timeline.recoveryText = record.recoveryText;
    timeline.snapshotCheck = record.snapshotCheck;
    if (!timeline.crashed())
        return timeline;

    // The crashed instrument is silent from the crash note on: the first sound after it (and after
    // the crash note itself, which the standby hears too) is the other instrument's.
    timeline.audibleSample = firstAudibleFrom(record, record.crashSample + kCrashNoteLength);

    // The crash's own block is left out: the count runs from the next block to the block where
    // sound returns, or to the end. A crash in block 94 with sound back in block 97 counts at most
    // blocks 95 and 96.
    const auto crashBlockEnd = blockStartOf(record.crashSample, record.blockSize) + record.blockSize;
    const auto silenceEnd = timeline.audibleAgain() ? blockStartOf(timeline.audibleSample, record.blockSize)
                                                    : record.renderedSamples();
    timeline.silentBlocksAfterCrash = silentBlocksBetween(record, crashBlockEnd, silenceEnd);
    // Measured between block starts: a crash at 24100 (block start 24064) and sound at 24400
    // (block start 24320) give 1, and sound within the crash's own block gives 0.
    if (timeline.audibleAgain())
        timeline.crashToSoundBlocks = static_cast<int>(
            (blockStartOf(timeline.audibleSample, record.blockSize) - blockStartOf(record.crashSample, record.blockSize))
            / record.blockSize);

    // Held notes: nothing is struck or released from the crash until heldUntil, so every block
    // from the return of sound until then sounds only if the notes held across the switch do.
    timeline.heldAtCrash = phrase.heldAt(record.crashSample + 1);
    const auto nextEvent = phrase.nextEventAfter(record.crashSample);
    // With no later event the held span runs to the rendered end, and a later event past the end
    // is clipped to it.
    timeline.heldUntil = std::min(nextEvent < 0 ? record.renderedSamples() : nextEvent, record.renderedSamples());
    if (!timeline.heldAtCrash.empty() && timeline.audibleAgain() && timeline.audibleSample < timeline.heldUntil)
    {
        const auto from = blockStartOf(timeline.audibleSample, record.blockSize);
        const auto lastWholeBlock = blockStartOf(timeline.heldUntil, record.blockSize);
        // Only the whole blocks before the block holding heldUntil count, so a return of sound
        // less than one block before it gives blocksHeld 0 and the notes are not counted as heard.
        const auto blocksHeld = (lastWholeBlock - from) / record.blockSize;
        timeline.silentBlocksWhileHeld = silentBlocksBetween(record, from, lastWholeBlock);
        timeline.heldNotesHeard = blocksHeld > 0
                               && static_cast<double>(blocksHeld - timeline.silentBlocksWhileHeld)
                                      >= kHeldAudibleShare * static_cast<double>(blocksHeld);
    }

    if (timeline.switched())
    {
        // Silence at the switch runs from the block of the first note struck after the switch was
        // seen to the block where sound returned. It is 0 when sound came back before that note,
        // and it keeps its default when no note follows.
        timeline.firstNoteAfterSwitch = firstNoteOnFrom(phrase, record.switchSeenSample);
        if (timeline.firstNoteAfterSwitch >= 0)
            timeline.silentBlocksAtSwitch = silentBlocksBetween(
                record, blockStartOf(timeline.firstNoteAfterSwitch, record.blockSize), silenceEnd);
    }
    return timeline;
}

std::vector<std::string> summaryLines(const FailoverTimeline& timeline, const RunDescription& run)
{
    if (!timeline.crashed())
        return { "no crash note was sent; the run only played through" };

    const auto blocks = [&](int count) {
        return std::to_string(count) + (count == 1 ? " silent block" : " silent blocks");
    };
    // Rounds to whole milliseconds after the crash: 4800 samples at 48000 Hz print as "100 ms".
    const auto msAfterCrash = [&](long long sample) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.0f ms", static_cast<double>(sample - timeline.crashSample) * 1000.0 / timeline.sampleRate);
        return std::string(text);
    };

    // Slots as people count them: the crashing instrument is in slot 1, the standby in slot 2.
    std::vector<std::string> lines;
    if (!run.isolationProblem.empty())
        lines.push_back("note:       slot 1 could not run in its own process (" + run.isolationProblem
                        + "), so it reported its crash instead");

    auto crash = std::string("crash:      slot 1");
    if (!run.crashingInstrument.empty())
        crash += " (" + run.crashingInstrument + (run.isolated ? ", in its own process)" : ", inside the host's process)");
    crash += " at " + secondsText(timeline.seconds(timeline.crashSample));
    if (!timeline.crashCause.empty())
        crash += ": " + timeline.crashCause;
    lines.push_back(crash);
    if (run.isolated && !timeline.crashCause.empty())
        lines.push_back("host:       lived on: only the process of slot 1 ended");

    // Without a switch the lines end here, with no held-note or recovery line.
    if (!timeline.switched())
    {
        lines.push_back("switch:     none seen by the host (the instrument in charge reported no crash)");
        lines.push_back("silence:    " + blocks(timeline.silentBlocksAfterCrash) + " of " + std::to_string(timeline.blockSize)
                        + " samples after the crash");
        return lines;
    }

    auto switched = "switch:     seen by the host at " + secondsText(timeline.seconds(timeline.switchSeenSample));
    if (timeline.audibleAgain())
    {
        const auto later = timeline.crashToSoundBlocks;
        switched += "; " + std::string(run.hotStandby ? "the hot standby (slot 2)" : "slot 2") + " sounded "
                  + msAfterCrash(timeline.audibleSample) + " after the crash, "
                  + (later == 0 ? std::string("in the crash's own block")
                                : std::to_string(later) + (later == 1 ? " block later" : " blocks later"))
                  + (run.isolated ? std::string() : " (the crash watch asks every " + std::to_string(run.watchPeriodMs) + " ms)");
    }
    else
    {
        switched += "; silent to the end";
    }
    lines.push_back(switched);
    lines.push_back("silence:    " + blocks(timeline.silentBlocksAfterCrash) + " after the crash, "
                    + std::to_string(timeline.silentBlocksAtSwitch) + " at the switch (blocks of "
                    + std::to_string(timeline.blockSize) + " samples)");

    if (!timeline.heldAtCrash.empty())
        lines.push_back("held notes: " + std::to_string(timeline.heldAtCrash.size()) + " held at the crash, "
                        + (timeline.heldNotesHeard ? "heard across the switch until "
                                                         + secondsText(timeline.seconds(timeline.heldUntil))
                                                   : std::string("not heard across the switch"))
                        + (timeline.silentBlocksWhileHeld > 0
                               ? " (" + blocks(timeline.silentBlocksWhileHeld) + " meanwhile: blocks that came late)"
                               : std::string()));

    if (timeline.recovered())
    {
        // A snapshotCheck of 1 or 0 adds what the caller found about the restored state; -1 adds
        // nothing.
        auto recovery = "recovery:   slot 1 back " + std::string(timeline.snapshotCheck == 1 ? "with the state of the last save "
                                                      : timeline.snapshotCheck == 0 ? "with a state other than that of the last save "
                                                                                    : "")
                      + "at " + secondsText(timeline.seconds(timeline.recoveredSample)) + ", "
                      + msAfterCrash(timeline.recoveredSample) + " after the crash";
        const auto reload = timeline.recoveryText.find("reloaded in ");
        if (reload != std::string::npos)
        {
            // "reloaded in 8 ms" of the session log's line, without what the line says after it.
            const auto told = timeline.recoveryText.substr(reload);
            // Keeps the text up to its unit: from "reloaded in 8 ms; ..." it keeps "reloaded in 8
            // ms". Without " ms" it cuts after the first " s", and the min keeps the length within
            // the text.
            const auto unit = told.find(" ms") != std::string::npos ? told.find(" ms") + 3 : told.find(" s") + 2;
            recovery += " (" + told.substr(0, std::min(unit, told.size())) + ")";
        }
        lines.push_back(recovery);
    }
    else
    {
        lines.push_back("recovery:   slot 1 not back before the end of the run");
    }
    return lines;
}

std::string summaryText(const FailoverTimeline& timeline, const RunDescription& run)
{
    std::string text = "summary:\n";
    for (const auto& line : summaryLines(timeline, run))
        text += "  " + line + "\n";
    return text;
}

} // namespace pendulum::demo
