/*
 * Turns the cause and problem strings of failed plugins into sentences a player can read, and
 * formats reload times. readableCause first checks exit codes and two exact crash reports, then
 * takes the first table entry whose prefix the cause starts with, and otherwise keeps the cause
 * after "its process ended". whyNotLoaded splits a crash-during-load problem into its phase and
 * cause and passes the cause through readableCause.
 */
#include "container/EventWords.h"

namespace pendulum::container::event_words
{
namespace
{
/** The part in the last brackets ("signal 11" of "segmentation fault (signal 11)"), or nothing. */
juce::String inBrackets(const juce::String& text)
{
    // Without a trailing ')' there is no bracketed part: "signal 11" comes from "segmentation
    // fault (signal 11)".
    if (!text.endsWithChar(')'))
        return {};
    return text.fromLastOccurrenceOf("(", false, false).dropLastCharacters(1);
}
} // namespace

juce::String readableCause(const juce::String& cause)
{
    struct Known
    {
        const char* start;    // how the cause begins
        const char* readable; // what it means
        const char* named;    // the name a search finds, in brackets; nullptr: the cause's own detail
    };
    // Entries are tried in order and the first prefix match wins, so a longer prefix must come
    // before any shorter one it begins with.
    static const Known known[] = {
        { "segmentation fault", "it tried to use memory it does not own", "segmentation fault" },
        { "access violation", "it tried to use memory it does not own", "access violation" },
        { "bus error", "it tried to use memory it does not own", "bus error" },
        { "stack overflow", "it ran out of stack memory", "stack overflow" },
        { "heap corruption", "it damaged its own memory", "heap corruption" },
        { "aborted", "it stopped itself", "abort" },
        { "threw an exception", "it raised an error that nothing caught", "exception" },
        { "unhandled exception", "it raised an error that nothing caught", "exception" },
        { "illegal instruction", "it ran an instruction this processor does not have", "illegal instruction" },
        { "arithmetic exception", "it made an arithmetic error such as a division by zero", "arithmetic exception" },
        { "integer division by zero", "it divided by zero", "division by zero" },
        { "breakpoint", "it stopped at a debugging breakpoint", "breakpoint" },
        { "killed", "its process was ended from outside", "killed" },
        { "no answer for", "it stopped responding", nullptr },
        { "no sign of life for", "it stopped responding", nullptr },
        { "broke the protocol", "its process sent back something impossible", nullptr },
        { "output not finite", "its output was no longer a valid signal", "not a number or infinite" },
        { "output stuck for", "its output froze", nullptr },
    };

    // "exited with code 3" becomes "it closed its own process (exit code 3)".
    if (cause.startsWith("exited with code "))
        return "it closed its own process (exit code " + cause.fromFirstOccurrenceOf("exited with code ", false, false)
               + ")";
    // These two causes are matched in full, so any extra text leaves them to the table or the
    // fallback.
    if (cause == "the plugin reported a crash to the crash query")
        return "the plugin reported that it crashed";
    if (cause == "the plugin reported a crash while rendering offline")
        return "the plugin reported that it crashed, while the project was rendered offline";

    for (const auto& entry : known)
    {
        if (!cause.startsWith(entry.start))
            continue;
        // A named entry drops the cause's own detail: "segmentation fault (signal 11)" gives "...
        // (segmentation fault)".
        if (entry.named != nullptr)
            return juce::String(entry.readable) + " (" + entry.named + ")";
        // "output stuck for 2 s" gives "its output froze (the same sound repeated for 2 s)".
        if (cause.startsWith("output stuck for "))
            return juce::String(entry.readable) + " (the same sound repeated for "
                   + cause.fromFirstOccurrenceOf("output stuck for ", false, false) + ")";
        // Timeouts keep the whole cause in brackets, so the waited time stays visible.
        if (cause.startsWith("no answer for ") || cause.startsWith("no sign of life for "))
            return juce::String(entry.readable) + " (" + cause + ")";
        // Other entries without a name, such as "broke the protocol", keep only their bracketed
        // detail, if there is one.
        const auto detail = inBrackets(cause);
        return detail.isEmpty() ? juce::String(entry.readable) : juce::String(entry.readable) + " (" + detail + ")";
    }
    // An empty cause gives only "its process ended".
    return cause.isEmpty() ? juce::String("its process ended") : "its process ended: " + cause;
}

juce::String whySharedProcess(const juce::String& problem)
{
    // "the helper /x/pendulum-slot-host is missing" gives "pendulum-slot-host is not beside the
    // plugin (/x/pendulum-slot-host); install both files together".
    if (problem.startsWith("the helper ") && problem.endsWith(" is missing"))
        return "pendulum-slot-host is not beside the plugin (" + problem.fromFirstOccurrenceOf("the helper ", false, false)
                   .upToLastOccurrenceOf(" is missing", false, false)
               + "); install both files together";
    return "its process could not be started (" + problem.replace("the helper", "pendulum-slot-host") + ")";
}

juce::String whyNotLoaded(const juce::String& problem)
{
    const juce::String ended = "the plugin ended its process while ";
    // The phase ends at the first " (" and the cause runs to the last character: "...while loading
    // (segmentation fault (signal 11))" gives "loading" and "segmentation fault (signal 11)".
    if (problem.startsWith(ended) && problem.endsWithChar(')') && problem.contains(" ("))
    {
        const auto rest = problem.fromFirstOccurrenceOf(ended, false, false);
        const auto during = rest.upToFirstOccurrenceOf(" (", false, false);
        const auto cause = rest.fromFirstOccurrenceOf(" (", false, false).dropLastCharacters(1);
        return "it crashed while " + during + ": " + readableCause(cause);
    }
    const juce::String broke = "the helper broke the protocol";
    // Whatever follows the matched prefix is appended unchanged.
    if (problem.startsWith(broke))
        return "its process sent back something impossible" + problem.fromFirstOccurrenceOf(broke, false, false);
    return problem;
}

juce::String duration(double milliseconds)
{
    // Negative values and NaN both fail this test and are shown as 0 ms.
    if (!(milliseconds >= 0.0))
        milliseconds = 0.0;
    // Values that would round to 1000 ms switch to seconds: 999.4 gives "999 ms", 999.6 gives "1.0
    // s", and 1400 gives "1.4 s".
    if (milliseconds < 999.5)
        return juce::String(juce::roundToInt(milliseconds)) + " ms";
    return juce::String(milliseconds / 1000.0, 1) + " s";
}
} // namespace pendulum::container::event_words
