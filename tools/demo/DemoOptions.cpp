/*
 * Turns the demonstration's command line into a DemoOptions value, starting from the defaults the
 * caller passes. parseDemoOptions walks the arguments once. Options fill fields, and bare words
 * are collected as the two instruments. The combined values are checked only after the walk, so
 * options may come in any order. Both --help and every mistake give no options, and exitCode, set
 * on every call, tells them apart: 0 after help, 1 after a mistake, when the usage text follows
 * the message on standard error.
 */
#include "DemoOptions.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace pendulum::demo
{

namespace
{
// Writes to the stream it is given: standard output for --help, standard error after a mistake.
void printUsage(std::FILE* to, const char* program)
{
    std::fprintf(to,
                 "usage: %s [options] [INSTRUMENT1 INSTRUMENT2]\n"
                 "\n"
                 "Loads PluginPendulum as a DAW does, fills its two slots, plays a phrase in real time and\n"
                 "sends a crash note to the instrument in charge half-way through, while a chord is held.\n"
                 "Writes a WAV file, a picture of the waveform with the crash, the switch and the crashed\n"
                 "slot's return marked, the event log, and what PluginPendulum printed on standard output.\n"
                 "\n"
                 "Without instruments, slot 1 holds the SegfaultSynth fixture, run in a process of its own\n"
                 "(\"Run plugins in separate processes\"), which really segfaults on note 0, and slot 2 the\n"
                 "MonoSynth fixture as a hot standby. Where the helper process cannot start, the run falls\n"
                 "back to the cooperative crash report and says so. Two paths of VST2 instruments of your own\n"
                 "replace the fixtures; the crash note is then sent as well, but only an instrument that\n"
                 "ends its process or answers the crash query makes PluginPendulum switch.\n"
                 "\n"
                 "options:\n"
                 "  --seconds S          length of the run (default 8)\n"
                 "  --crash-at S         when the crash note is sent (default: 0.1 s after half-way)\n"
                 "  --no-crash           play through without the crash note\n"
                 "  --cooperative        slot 1 in the host's process: the CrashPlainSynth fixture goes\n"
                 "                       silent on note 0 and reports its crash to the watchdog's query\n"
                 "  --no-hot-standby     the standby plays only from the switch on\n"
                 "  --watch-period MS    the watchdog's period (default 50; the container's own is 1000)\n"
                 "  --out DIR            output folder (default demo-output)\n"
                 "  --plugin PATH        the PluginPendulum library to load (default: the one built)\n"
                 "  --check              exit with 2 unless the files were written, the switch happened,\n"
                 "                       sound came back (within one block of the crash for an isolated\n"
                 "                       slot with the hot standby, otherwise with at most\n"
                 "                       --max-silent-blocks silent blocks at the switch), the notes held\n"
                 "                       at the crash were heard across it, and an isolated slot came\n"
                 "                       back with the state of the last save\n"
                 "  --max-silent-blocks N  silent blocks allowed at the switch, and late blocks of a busy\n"
                 "                       machine after an isolated slot's crash (default 1)\n"
                 "  --wait-for-helpers   with slot 1 in a process of its own, the host says it renders\n"
                 "                       offline (still at the pace of real time): every block waits for\n"
                 "                       the helpers, so a busy machine makes none late and every silent\n"
                 "                       block is the failover's own\n",
                 program);
}

// Accepts the text only when strtod consumes all of it: "8" and "1e1" give 8 and 10, while "8s"
// stops at the s and "" is refused, so a unit or stray character fails the option instead of being
// dropped.
bool toNumber(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0';
}
} // namespace

std::optional<DemoOptions> parseDemoOptions(int argc, char** argv, const DemoOptions& defaults, int& exitCode)
{
    DemoOptions options = defaults;
    std::vector<std::string> instruments;
    exitCode = 0;

    // Every rejection goes through here, so the message, the usage text and exit code 1 always
    // come together; returning its result ends the parse at the first mistake.
    const auto fail = [&](const std::string& message) -> std::optional<DemoOptions> {
        std::fprintf(stderr, "%s: %s\n\n", argv[0], message.c_str());
        printUsage(stderr, argv[0]);
        exitCode = 1;
        return std::nullopt;
    };

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read the
        // value again as an option or instrument; at the end of the line it gives nullptr. A value
        // starting with a dash is still taken: "--seconds -1" consumes -1 and then fails the sign
        // check.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        double number = 0.0;

        if (argument == "--help" || argument == "-h")
        {
            printUsage(stdout, argv[0]);
            return std::nullopt;
        }
        if (argument == "--seconds" || argument == "--crash-at" || argument == "--max-silent-blocks"
            || argument == "--watch-period")
        {
            const char* text = value();
            // All four numeric options share this check and refuse negatives; the two whole-number
            // ones are truncated, so "--watch-period 49.9" becomes 49 and is then refused by the
            // range check below.
            if (text == nullptr || !toNumber(text, number) || number < 0.0)
                return fail(argument + " needs a number");
            if (argument == "--seconds")
                options.seconds = number;
            else if (argument == "--crash-at")
                options.crashAt = number;
            else if (argument == "--watch-period")
                options.watchPeriodMs = static_cast<int>(number);
            else
                options.maxSilentBlocksAtSwitch = static_cast<int>(number);
        }
        else if (argument == "--out" || argument == "--plugin")
        {
            const char* text = value();
            if (text == nullptr)
                return fail(argument + " needs a path");
            (argument == "--out" ? options.outputFolder : options.pluginPath) = text;
        }
        else if (argument == "--no-crash")
            options.sendCrash = false;
        else if (argument == "--cooperative")
            options.cooperative = true;
        else if (argument == "--no-hot-standby")
            options.hotStandby = false;
        else if (argument == "--check")
            options.check = true;
        else if (argument == "--wait-for-helpers")
            options.waitForHelpers = true;
        else if (!argument.empty() && argument[0] == '-')
            return fail("unknown option " + argument);
        else
            instruments.push_back(argument);
    }

    // Instruments replace both fixtures or neither: one or three words are refused, and with none
    // the slots keep the defaults' paths.
    if (instruments.size() == 2)
    {
        options.instrument0 = instruments[0];
        options.instrument1 = instruments[1];
    }
    else if (!instruments.empty())
        return fail("give two instruments (slot 1 and slot 2) or none");

    // These run on the final values, whatever order the options came in: with the default 8 s,
    // "--crash-at 9" fails, and so does "--crash-at 5 --seconds 4". An unset crashAt skips its
    // check.
    if (options.seconds < 1.0)
        return fail("--seconds must be at least 1");
    if (options.watchPeriodMs < 50 || options.watchPeriodMs > 1000)
        return fail("--watch-period must lie between 50 and 1000 ms");
    if (options.crashAt && *options.crashAt >= options.seconds)
        return fail("--crash-at must fall inside the run");
    return options;
}

} // namespace pendulum::demo
