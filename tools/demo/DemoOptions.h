#pragma once

// The demonstration's command line.
#include <optional>
#include <string>

namespace pendulum::demo
{

struct DemoOptions
{
    std::string pluginPath;      // PluginPendulum itself
    std::string instrument0;     // the first slot (slot 1 to people); empty: the crash fixture
    std::string instrument1;     // the second slot (slot 2 to people); empty: the second fixture
    std::string outputFolder = "demo-output";
    double seconds = 8.0;
    std::optional<double> crashAt; // seconds; default: a little after the middle of the run, inside a note
    bool sendCrash = true;
    bool cooperative = false; // the first slot in the host's process, reporting its crash to the watchdog's query
    bool hotStandby = true;
    int watchPeriodMs = 50;
    bool check = false;
    int maxSilentBlocksAtSwitch = 1;
    bool waitForHelpers = false; // blocks of a slot in a helper process wait for it, as in a bounce
};

/** Parses the arguments; on a mistake or --help, prints to stderr/stdout and gives no options. */
std::optional<DemoOptions> parseDemoOptions(int argc, char** argv, const DemoOptions& defaults, int& exitCode);

} // namespace pendulum::demo
