// pendulum-rogue-helper: a stand-in for the slot host that maps the region as the real one does,
// then answers with the garbage its case (RogueCases.h) scripts. It hosts no plugin.
//   pendulum-rogue-helper <region token> <host process id> <plugin file>
#include "RogueCases.h"
#include "isolation/SlotProtocol.h"
#include "platform/HelperProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#if !defined(_WIN32)
 #include <dirent.h>
 #include <unistd.h>
#endif

using namespace pendulum;
using isolation::Answer;
using isolation::Command;
using isolation::SlotShared;

namespace
{
// The case name, taken from the environment in main; every misbehaviour check compares against it
// through is().
std::string scenario;
std::string openDescriptors; // as found at start, before this program opened anything of its own
// Set once, by the arming dispatch on the command thread, and read by the block and heartbeat
// threads as well, so it is atomic.
std::atomic<bool> armed { false };

bool is(const char* name)
{
    return scenario == name;
}

// Lists the names of the entries in /proc/self/fd, comma separated, e.g. "0,1,2,3". Dot entries
// and the descriptor opened to read the folder itself are skipped. The result is empty where that
// folder cannot be opened, and always empty on Windows.
std::string describeDescriptors()
{
    std::string list;
#if !defined(_WIN32)
    if (auto* folder = opendir("/proc/self/fd"))
    {
        const int own = dirfd(folder);
        while (const auto* entry = readdir(folder))
        {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
                continue;
            list += (list.empty() ? "" : ",") + std::string(entry->d_name);
        }
        closedir(folder);
    }
#endif
    return list;
}

// Text longer than the payload area is cut off with no terminator written; payloadSize carries the
// copied length, which is all the host has to go by.
void answerText(SlotShared& shared, const std::string& text)
{
    const auto length = std::min(text.size(), isolation::commandPayloadBytes);
    std::memcpy(shared.payload, text.data(), length);
    shared.payloadSize = length;
}

// The latency and program count change at load whether or not the helper is armed, since these two
// cases act on the description itself.
std::string description()
{
    std::string text = "name=RogueSynth\ndescriptiveName=RogueSynth\nmanufacturer=Tests\nversion=1\ncategory=Synth\n"
                       "uid=1919\ninstrument=1\ndisplayName=RogueSynth\ninputs=0\noutputs=2\neditor=0\n";
    text += is(rogue::latencyInDescription) ? "latency=2147483647\n" : "latency=0\n";
    text += is(rogue::programsInDescription) ? "programs=2147483648\n" : "programs=2\n";
    text += "param=Gain\nparam=Tone\n";
    text += "descriptors=" + openDescriptors + "\n";
    return text;
}

// Unarmed, or in any other case, the state is one 16-byte piece of a 16-byte total. In
// growingTotal the total includes the host's offset, so it grows as the offset advances: offset 0
// claims 2 MiB, offset 1 MiB claims 3 MiB. In badAnswer the sizes stay honest and only the answer
// code is invalid.
void serveState(SlotShared& shared)
{
    constexpr std::uint64_t mebibyte = 1u << 20;
    const auto offset = shared.offset;
    std::uint64_t total = 16, piece = 16;
    if (armed)
    {
        if (is(rogue::growingTotal))
            total = 2 * mebibyte + offset, piece = mebibyte;
        else if (is(rogue::hugeTotal))
            total = std::uint64_t(3) << 30, piece = mebibyte;
        else if (is(rogue::enormousTotal))
            total = std::uint64_t(1) << 62, piece = mebibyte;
        else if (is(rogue::oneBytePieces))
            total = 8 * mebibyte, piece = 1;
        else if (is(rogue::oversizedPiece))
            total = 4 * mebibyte, piece = 2 * mebibyte;
        else if (is(rogue::pieceBeyondTotal))
            total = 100, piece = mebibyte;
        else if (is(rogue::badAnswer))
            shared.answer = static_cast<Answer>(12345);
    }
    shared.total = total;
    // The payload area's size is all that is written, whatever is claimed.
    std::memset(shared.payload, 'r', (size_t) std::min<std::uint64_t>(piece, isolation::commandPayloadBytes));
    // The claimed piece is reported even when it exceeds what memset wrote, e.g. 2 MiB for
    // oversizedPiece.
    shared.payloadSize = piece;
}

void misbehaveInNotifications(SlotShared& shared);

// Answer, result and payload size are reset before every command, so commands the switch leaves
// alone answer ok with 0 and no payload.
void runCommand(SlotShared& shared)
{
    shared.answer = Answer::ok;
    shared.result = 0;
    const auto command = shared.command;
    shared.payloadSize = 0;
    switch (command)
    {
    case Command::listPlugins:
        answerText(shared, "RogueSynth");
        shared.result = 1;
        break;
    case Command::load:
    case Command::describe:
        answerText(shared, description());
        break;
    case Command::getState:
        serveState(shared);
        break;
    case Command::getProgram:
        shared.result = armed && is(rogue::programIndex) ? INT_MAX : 0;
        break;
    case Command::getProgramName:
        if (armed && is(rogue::notUtf8))
            answerText(shared, "\xff\xfe\xc3");
        else
            answerText(shared, "Program " + std::to_string(shared.index));
        break;
    case Command::dispatch:
        // exchange makes only the first arming dispatch write the notification values; later ones,
        // and all other opcodes, just answer ok.
        if (shared.index == rogue::armOpcode && !armed.exchange(true))
            misbehaveInNotifications(shared);
        break;
    case Command::getParameterName:
    case Command::getParameterText:
        answerText(shared, "0.5");
        break;
    default:
        break;
    }
}

/** What the case does to the region once armed, when a block comes. False: the block is not answered. */
bool misbehaveInBlock(SlotShared& shared, std::uint32_t request)
{
    // Called only once armed. A false return makes serveBlocks skip zeroing the audio and
    // answering the block; e.g. request 40 gets answer 47 here.
    if (is(rogue::answerOutOfTurn))
    {
        shared.blockAnswer.store(request + 7);
        return false;
    }
    if (is(rogue::randomRegion))
    {
        // A fixed seed makes the garbage identical on every run. The overwrite covers the whole
        // region, sequence counters included.
        std::mt19937 random(20240531u);
        auto* bytes = reinterpret_cast<std::uint32_t*>(&shared);
        for (std::size_t i = 0; i < isolation::sharedRegionBytes / sizeof(std::uint32_t); ++i)
            bytes[i] = random();
        return false;
    }
    if (is(rogue::truncateRegion))
    {
#if !defined(_WIN32)
        // The region's descriptor is 3 here (see the platform's helper start).
        [[maybe_unused]] const int truncated = ftruncate(3, 0);
#endif
        shared.blockAnswer.store(request + 7);
        return false;
    }
    return true;
}

/** The notification values the case writes once it is armed (the host reads them when it looks). */
void misbehaveInNotifications(SlotShared& shared)
{
    // Both cache entries are written, matching the two parameters named in the description.
    if (is(rogue::nanParameters))
        for (int i = 0; i < 2; ++i)
            shared.parameterCache[i].store(std::nanf(""));
    if (is(rogue::parameterAboveOne))
        shared.parameterCache[0].store(2.0f);
    if (is(rogue::latencyReported))
    {
        shared.latencySamples.store(INT_MAX);
        shared.displayUpdates.fetch_add(1);
    }
}

// Waits for blockRequest to move past the last request seen. The wait times out after 100 ms so
// that stopping is noticed. Each new request has its channels' audio zeroed, no crash flagged and
// its own number stored as the answer, then the host is woken.
void serveBlocks(SlotShared& shared, const platform::SharedRegion& region, const std::atomic<bool>& stopping)
{
    // Starting from the current answer means a request already answered before this thread began
    // is not served again.
    auto seen = shared.blockAnswer.load();
    while (!stopping)
    {
        const auto request = shared.blockRequest.load();
        if (request == seen)
        {
            region.waitWhileEquals(shared.blockRequest, seen, 100'000'000);
            continue;
        }
        // The request is marked seen before any misbehaviour, so an unanswered block is never
        // retried.
        seen = request;
        if (armed && !misbehaveInBlock(shared, request))
            continue;
        // The host-written channel count is clamped to 0 to maxChannels before it is used to index
        // the audio area.
        const int channels = std::clamp((int) shared.numChannels, 0, isolation::maxChannels);
        for (int channel = 0; channel < channels; ++channel)
            std::memset(shared.audio + (size_t) channel * isolation::maxBlockSamples, 0,
                        sizeof(float) * isolation::maxBlockSamples);
        shared.crashReported = 0;
        shared.blockAnswer.store(request);
        region.wakeWaiters(shared.blockAnswer);
    }
}
} // namespace

int main(int argc, char** argv)
{
    // The descriptors are listed before anything below opens one, so the list shows only what the
    // process inherited.
    openDescriptors = describeDescriptors();
    if (argc != 4)
        return isolation::exitCodeBadArguments;
    if (!platform::dieWithParent(std::atoi(argv[2])))
        return isolation::exitCodeParentGone;
    const auto region = platform::SharedRegion::open(argv[1], isolation::sharedRegionBytes);
    if (region == nullptr)
        return isolation::exitCodeNoRegion;
    const char* chosen = std::getenv(rogue::kVariable);
    scenario = chosen != nullptr ? chosen : rogue::honest;

    if (const char* folder = std::getenv(rogue::kMarkerFolderVariable); folder != nullptr && *folder != 0)
        if (auto* marker = std::fopen((std::string(folder) + "/started-" + std::to_string(platform::currentProcessId())).c_str(), "w"))
            std::fclose(marker);

    auto& shared = *static_cast<SlotShared*>(region->data());
    // neverReady maps the region but never sets helperReady or starts its threads.
    if (is(rogue::neverReady))
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));

    std::atomic<bool> stopping { false };
    std::thread blocks([&] { serveBlocks(shared, *region, stopping); });
    // Its heartbeat and crash query, as the slot host's (none once a truncated region would fault on them).
    std::thread life([&] {
        // The heartbeat advances once per wake-up, at least every heartbeatIntervalMs, and every
        // crash query is answered with no crash.
        auto seenQuery = shared.queryAnswer.load();
        while (!stopping)
        {
            // Once a truncated region is in place, this thread stops touching it and only sleeps.
            if (armed && is(rogue::truncateRegion))
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(isolation::heartbeatIntervalMs));
                continue;
            }
            shared.heartbeat.fetch_add(1);
            // The crash query: never a crash here.
            if (const auto query = shared.queryRequest.load(); query != seenQuery)
            {
                seenQuery = query;
                shared.queryCrashReported.store(0);
                shared.queryAnswer.store(query);
                region->wakeWaiters(shared.queryAnswer);
            }
            region->waitWhileEquals(shared.queryRequest, seenQuery, isolation::heartbeatIntervalMs * 1'000'000ll);
        }
    });
    // Readiness is published only after both service threads are running.
    shared.helperReady.store(1);

    auto seen = shared.commandAnswer.load();
    for (;;)
    {
        const auto request = shared.commandRequest.load();
        if (request == seen)
        {
            region->waitWhileEquals(shared.commandRequest, seen, 100'000'000);
            continue;
        }
        seen = request;
        // The quit command's answer is still published and its waiters woken before the loop
        // exits.
        const bool quitting = shared.command == Command::quit;
        runCommand(shared);
        shared.commandAnswer.store(request);
        region->wakeWaiters(shared.commandAnswer);
        if (quitting)
            break;
    }
    stopping = true;
    // Waking blockRequest ends serveBlocks' wait at once; the heartbeat thread's wait ends within
    // one heartbeat interval on its own.
    region->wakeWaiters(shared.blockRequest);
    blocks.join();
    life.join();
    return 0;
}
