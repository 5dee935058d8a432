#include "isolation/SlotConnection.h"

#include "isolation/CallbackBudget.h"
#include "isolation/HelperWaitObserver.h"
#include "isolation/TimeRecordCodec.h"
#include "platform/HelperProcess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace pendulum::isolation
{
namespace
{
using Clock = std::chrono::steady_clock;

// The longest single sleep of a waiting thread: it looks at the helper's end in between too.
constexpr std::int64_t waitSliceNanos = 2'000'000;
// How often a command waiting without a deadline looks at the helper's life signs.
constexpr auto lifeCheckInterval = std::chrono::milliseconds(50);
// Spinning before sleeping saves the wake-up when the helper answers within microseconds. A block
// whose answer did not come within the spin is followed by blocks that spin only briefly: a plugin
// that takes hundreds of microseconds per block would have the audio thread spin for nothing, as
// CPU time of its own, at every block. An answer that comes within the short spin brings the long
// one back.
constexpr int spinChecks = SlotConnection::longSpinChecks;
constexpr int shortSpinChecks = 50;

bool isNoteOff(const std::uint8_t* bytes, int size) noexcept
{
    if (size < 3)
        return false;
    const auto status = bytes[0] & 0xf0;
    return status == 0x80 || (status == 0x90 && bytes[2] == 0)
        || (status == 0xb0 && (bytes[1] == 64 || bytes[1] == 66 || bytes[1] == 67 || bytes[1] >= 120)
            && (bytes[1] >= 120 || bytes[2] < 64));
}

juce::String describeExit(const std::string& description)
{
    if (description == "exited with code " + std::to_string(exitCodePluginThrew))
        return "threw an exception";
    if (description.rfind("aborted", 0) == 0)
        return "aborted";
    return juce::String(description);
}
} // namespace

SlotConnection::~SlotConnection()
{
    close();
}

juce::File SlotConnection::findHelper()
{
    if (const auto* override = std::getenv("PENDULUM_SLOT_HOST"); override != nullptr && *override != 0)
        return juce::File(juce::String::fromUTF8(override));
    return juce::File(juce::String::fromUTF8(platform::folderOfThisBinary().c_str()) + platform::helperExecutableName());
}

std::unique_ptr<SlotConnection> SlotConnection::start(const juce::String& helperPath, const juce::String& pluginFile,
                                                      std::function<void()> onFailure, juce::String* error)
{
    auto connection = launch(helperPath, pluginFile, std::move(onFailure), error);
    if (connection == nullptr || !connection->awaitReady(error))
        return nullptr;
    return connection;
}

std::unique_ptr<SlotConnection> SlotConnection::launch(const juce::String& helperPath, const juce::String& pluginFile,
                                                       std::function<void()> onFailure, juce::String* error)
{
    const auto setError = [error](const juce::String& text) {
        if (error != nullptr)
            *error = text;
    };

    if (!juce::File(helperPath).existsAsFile())
    {
        setError("the helper " + helperPath + " is missing");
        return nullptr;
    }

    std::unique_ptr<SlotConnection> connection(new SlotConnection());
    connection->region = platform::SharedRegion::create(sharedRegionBytes, signalledWords());
    if (connection->region == nullptr)
    {
        setError("no shared memory for the helper");
        return nullptr;
    }
    connection->shared = new (connection->region->data()) SlotShared();
    connection->shared->magic = protocolMagic;
    connection->shared->version = protocolVersion;
    connection->onFailure = std::move(onFailure);

    auto* raw = connection.get();
    std::string reason;
    connection->child = platform::ChildProcess::start(
        helperPath.toStdString(),
        { connection->region->token(), std::to_string(platform::currentProcessId()), pluginFile.toStdString() },
        *connection->region, [raw](const std::string& how) { raw->onHelperExit(how); }, &reason);

    if (connection->child == nullptr)
    {
        setError("the helper could not start: " + juce::String(reason));
        return nullptr;
    }
    connection->heartbeatSince = Clock::now();

    return connection;
}

bool SlotConnection::awaitReady(juce::String* error)
{
    // Ready once its channels are served. Abandoned or closed meanwhile: given up at once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    while (shared->helperReady.load(std::memory_order_acquire) == 0)
    {
        const bool gone = child->hasExited() || failed() || closing.load();
        if (gone || Clock::now() > deadline)
        {
            const auto how = child->hasExited() && !failed() ? describeExit(child->exitDescription())
                           : gone                             ? juce::String("given up")
                                                              : juce::String("no answer");
            closing = true;
            if (error != nullptr)
                *error = "the helper did not start (" + how + ")";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The heartbeat is counted from here on.
    const std::lock_guard<std::mutex> lock(lifeLock);
    heartbeatSeen = shared->heartbeat.load(std::memory_order_acquire);
    heartbeatSince = Clock::now();
    return true;
}

void SlotConnection::askToQuit()
{
    if (child == nullptr || closing.exchange(true))
        return;
    // A command waiting for a busy plugin returns now (it looks at `closing` between its sleeps),
    // and lets the lock go.
    region->wakeWaiters(shared->commandAnswer);
    if (child->hasExited() || failed())
        return;

    const std::lock_guard<std::mutex> lock(commandLock);
    sendQuitIfIdle();
}

void SlotConnection::sendQuitIfIdle()
{
    // One command at a time: a command the helper has not answered yet (its plugin still busy)
    // is answered first; close() waits for that within its deadline.
    if (quitRequest != 0 || failed() || shared->commandAnswer.load(std::memory_order_acquire) != commandSequence)
        return;
    shared->command = Command::quit;
    shared->payloadSize = 0;
    quitRequest = ++commandSequence;
    shared->commandRequest.store(quitRequest, std::memory_order_release);
    region->wakeWaiters(shared->commandRequest);
}

void SlotConnection::close()
{
    close(Clock::now() + std::chrono::milliseconds(closeTimeoutMs));
}

void SlotConnection::close(Clock::time_point deadline)
{
    askToQuit();
    if (child == nullptr || closed.exchange(true))
        return;

    if (!child->hasExited() && !failed())
    {
        std::uint32_t request = 0;
        {
            const std::lock_guard<std::mutex> lock(commandLock);
            if (quitRequest == 0)
            {
                awaitAnswer(shared->commandAnswer, commandSequence, deadline);
                sendQuitIfIdle();
            }
            request = quitRequest;
        }
        // The helper answers once its loop has stopped, then lets its plugin go (which may save
        // its settings first) and ends: both within the one deadline.
        if (request != 0)
        {
            awaitAnswer(shared->commandAnswer, request, deadline);
            while (!child->hasExited() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    child.reset(); // kills what is left and reaps it
}

void SlotConnection::fail(Failure kind) noexcept
{
    auto expected = Failure::none;
    if (!failure.compare_exchange_strong(expected, kind, std::memory_order_acq_rel))
        return;
    // The helper can no longer be trusted with anything: it goes. Its end reports the failure.
    if (child != nullptr)
        child->kill();
    region->wakeWaiters(shared->blockAnswer);
    region->wakeWaiters(shared->commandAnswer);
    region->wakeWaiters(shared->queryAnswer);
}

bool SlotConnection::breakProtocol(const char* what) noexcept
{
    const char* none = nullptr;
    violation.compare_exchange_strong(none, what, std::memory_order_acq_rel);
    fail(Failure::brokeProtocol);
    return false;
}

bool SlotConnection::regionIntact() noexcept
{
    // The header is the container's, written before the helper started; a helper that wrote over
    // it (garbage over the whole region) wrote over everything else as well.
    if (shared->magic == protocolMagic && shared->version == protocolVersion)
        return true;
    return breakProtocol("the region's header overwritten");
}

juce::String SlotConnection::protocolCause() const
{
    const auto* what = violation.load(std::memory_order_acquire);
    return what != nullptr ? "broke the protocol (" + juce::String(what) + ")" : juce::String("broke the protocol");
}

void SlotConnection::failEnded() noexcept
{
    // Its watcher may still be putting the end into words; a command (never the audio thread)
    // waits for it a moment, so that the caller finds the connection failed, with its cause, as
    // soon as the command returns.
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (!endSeen.load(std::memory_order_acquire) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fail(Failure::died);
}

bool SlotConnection::showsLife()
{
    if (failed() || child == nullptr || shared == nullptr)
        return false;
    const auto now = Clock::now();
    const std::lock_guard<std::mutex> lock(lifeLock);

    // The heartbeat: any change is a sign of life (its value means nothing else).
    const auto beat = shared->heartbeat.load(std::memory_order_acquire);
    if (beat != heartbeatSeen)
    {
        heartbeatSeen = beat;
        heartbeatSince = now;
    }
    else if (now - heartbeatSince > std::chrono::milliseconds(livenessLimitMs.load()))
    {
        if (child->hasExited())
            return false;
        lifelessAfterMs.store(livenessLimitMs.load());
        fail(Failure::lifeless);
        return false;
    }

    // The processing thread: a block out (asked, not answered) for longer than the hang limit.
    // The container's own request word and the helper's answer, read as the words they are.
    const auto asked = shared->blockRequest.load(std::memory_order_acquire);
    const auto answered = shared->blockAnswer.load(std::memory_order_acquire);
    if (asked == answered)
    {
        blockOut = false;
        return true;
    }
    if (!blockOut || blockOutSeen != asked)
    {
        blockOut = true;
        blockOutSeen = asked;
        blockOutSince = now;
        return true;
    }
    if (now - blockOutSince > std::chrono::milliseconds(hangLimitMs.load()))
    {
        fail(Failure::hung);
        return false;
    }
    return true;
}

bool SlotConnection::awaitWhileAlive(std::atomic<std::uint32_t>& answer, std::uint32_t expected, bool stopOnClosing)
{
    int spins = longSpinChecks;
    for (;;)
    {
        if (awaitAnswer(answer, expected, Clock::now() + lifeCheckInterval, spins))
            return true;
        spins = 0;
        if (failed())
            return false;
        if (child != nullptr && child->hasExited())
        {
            failEnded();
            return false;
        }
        if (stopOnClosing && closing.load())
            return false;
        if (!showsLife())
            return false;
    }
}

bool SlotConnection::queryCrash()
{
    const std::lock_guard<std::mutex> lock(queryLock);
    if (failed() || child == nullptr || closing.load() || !regionIntact())
        return false;
    const auto request = ++querySequence;
    shared->queryRequest.store(request, std::memory_order_release);
    region->wakeWaiters(shared->queryRequest);
    if (!awaitWhileAlive(shared->queryAnswer, request, true) || !regionIntact())
        return false;
    const auto reported = shared->queryCrashReported.load(std::memory_order_relaxed);
    if (reported != 0 && reported != 1)
        return breakProtocol("a crash answer neither 0 nor 1");
    return reported == 1;
}

void SlotConnection::onHelperExit(const std::string& how)
{
    if (closing.load())
        return;

    {
        const std::lock_guard<std::mutex> lock(causeLock);
        // A helper that was given up on but had ended by itself before it was killed (its end
        // only took long to show) is described by how it ended.
        const bool endedByItself = how.rfind("killed", 0) != 0;
        switch (endedByItself ? Failure::died : failure.load())
        {
        case Failure::hung:
            cause = "no answer for " + juce::String(hangLimitMs.load()) + " ms";
            break;
        case Failure::lifeless:
            cause = "no sign of life for " + juce::String(lifelessAfterMs.load()) + " ms";
            break;
        case Failure::brokeProtocol:
            cause = protocolCause();
            break;
        case Failure::none:
        case Failure::died:
            cause = describeExit(how);
            break;
        }
    }
    auto expected = Failure::none;
    failure.compare_exchange_strong(expected, Failure::died, std::memory_order_acq_rel);
    endSeen.store(true, std::memory_order_release);
    region->wakeWaiters(shared->blockAnswer);
    region->wakeWaiters(shared->commandAnswer);
    region->wakeWaiters(shared->queryAnswer);

    const std::lock_guard<std::mutex> lock(handlerLock);
    if (onFailure && !failureReported.exchange(true))
        onFailure();
}

void SlotConnection::setFailureHandler(std::function<void()> handler)
{
    const std::lock_guard<std::mutex> lock(handlerLock);
    onFailure = std::move(handler);
    // The helper may have ended before anyone listened: its end is reported now.
    if (onFailure && child != nullptr && child->hasExited() && !closing.load() && !failureReported.exchange(true))
        onFailure();
}

juce::String SlotConnection::failureCause() const
{
    const std::lock_guard<std::mutex> lock(causeLock);
    if (cause.isEmpty() && failed())
    {
        if (failure.load() == Failure::brokeProtocol)
            return protocolCause();
        if (failure.load() == Failure::lifeless)
            return "no sign of life for " + juce::String(lifelessAfterMs.load()) + " ms";
        return failure.load() == Failure::hung ? "no answer for " + juce::String(hangLimitMs.load()) + " ms"
                                               : juce::String("ended");
    }
    return cause;
}

bool SlotConnection::awaitAnswer(std::atomic<std::uint32_t>& answer, std::uint32_t expected, Clock::time_point deadline,
                                 int spins, WaitTrace* trace) noexcept
{
    for (int spin = 0; spin < spins; ++spin)
        if (answer.load(std::memory_order_acquire) == expected)
        {
            if (trace != nullptr)
                trace->answeredInSpin = true;
            return true;
        }
    if (trace != nullptr)
        trace->answeredInSpin = false;

    for (;;)
    {
        const auto seen = answer.load(std::memory_order_acquire);
        if (seen == expected)
            return true;
        // Only the request out or the one before it can be the answer word's value.
        if (seen != expected - 1u)
            return breakProtocol("an answer word out of turn");
        if (failed() || (child != nullptr && child->hasExited()))
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        const auto slice = juce::jmin<std::int64_t>(remaining, waitSliceNanos);
        if (trace != nullptr)
        {
            ++trace->sleeps;
            trace->latestWake = std::max(trace->latestWake, now + std::chrono::nanoseconds(slice));
        }
        region->waitWhileEquals(answer, seen, slice);
    }
}

bool SlotConnection::sendCommand(Answered* answered)
{
    if (!regionIntact())
        return false;
    const auto request = ++commandSequence;
    shared->commandRequest.store(request, std::memory_order_release);
    region->wakeWaiters(shared->commandRequest);
    // No deadline: the plugin takes the time it takes, as long as its helper shows life.
    if (!awaitWhileAlive(shared->commandAnswer, request, true))
        return false;
    if (!regionIntact())
        return false;

    // Each field once: what was checked is what is used, whatever the helper writes meanwhile.
    Answered read;
    const auto answer = static_cast<std::int32_t>(shared->answer);
    read.result = shared->result;
    read.payloadSize = shared->payloadSize;
    read.total = shared->total;
    if (answer != static_cast<std::int32_t>(Answer::ok) && answer != static_cast<std::int32_t>(Answer::failed))
        return breakProtocol("an answer neither ok nor failed");
    if (read.payloadSize > commandPayloadBytes)
        return breakProtocol("a payload larger than its area");
    read.answer = static_cast<Answer>(answer);
    if (answered != nullptr)
        *answered = read;
    return true;
}

bool SlotConnection::answerText(const Answered& answered, juce::String& text)
{
    // Copied out first: the helper could change the bytes between the check and the reading.
    const std::string bytes(shared->payload, (std::size_t) answered.payloadSize);
    if (!juce::CharPointer_UTF8::isValidString(bytes.data(), (int) bytes.size()))
        return breakProtocol("text that is not UTF-8");
    text = juce::String::fromUTF8(bytes.data(), (int) bytes.size());
    return true;
}

SlotConnection::Reply SlotConnection::call(Command command, int index, const juce::String& text, double doubleValue,
                                           std::int64_t value)
{
    const std::lock_guard<std::mutex> lock(commandLock);
    return callLocked(command, index, text, doubleValue, value);
}

SlotConnection::Reply SlotConnection::callIfFree(Command command, int index)
{
    const std::unique_lock<std::mutex> lock(commandLock, std::try_to_lock);
    if (!lock.owns_lock())
        return {};
    return callLocked(command, index, {}, 0.0, 0);
}

SlotConnection::Reply SlotConnection::callLocked(Command command, int index, const juce::String& text,
                                                 double doubleValue, std::int64_t value)
{
    Reply reply;
    if (failed() || closing.load())
        return reply;

    shared->command = command;
    shared->index = index;
    shared->value = value;
    shared->doubleValue = doubleValue;
    shared->offset = 0;
    shared->total = 0;
    const auto* utf8 = text.toRawUTF8();
    const auto length = juce::jmin(std::strlen(utf8), commandPayloadBytes);
    std::memcpy(shared->payload, utf8, length);
    shared->payloadSize = length;

    Answered answered;
    if (!sendCommand(&answered) || !answerText(answered, reply.text))
        return reply;

    // The current program is an index the helper keeps within the protocol's limits.
    if (command == Command::getProgram && (answered.result < 0 || answered.result >= maxPrograms))
    {
        breakProtocol("a program index out of range");
        reply.text = {};
        return reply;
    }
    reply.ok = answered.answer == Answer::ok;
    reply.result = answered.result;
    return reply;
}

SlotConnection::Reply SlotConnection::dispatch(int opcode, int index, std::int64_t value, float opt)
{
    Reply reply;
    const std::lock_guard<std::mutex> lock(commandLock);
    if (failed() || closing.load())
        return reply;

    shared->command = Command::dispatch;
    shared->index = opcode;
    shared->intArgument = index;
    shared->value = value;
    shared->floatValue = opt;
    shared->payloadSize = 0;

    Answered answered;
    if (!sendCommand(&answered))
        return reply;
    reply.ok = answered.answer == Answer::ok;
    reply.result = answered.result;
    return reply;
}

bool SlotConnection::readState(juce::MemoryBlock& destination, StatePart part)
{
    const std::lock_guard<std::mutex> lock(commandLock);
    if (failed() || closing.load())
        return false;

    // The helper's total and piece sizes are checked before anything is taken: the total at most
    // maxStateBytes and the same in every piece, each piece full but the last. So a save takes at
    // most maxStatePieces round trips, and memory grows only by what has arrived.
    std::uint64_t offset = 0, total = 0;
    juce::MemoryBlock received;
    for (std::uint64_t pieces = 0; pieces <= maxStatePieces; ++pieces)
    {
        shared->command = Command::getState;
        shared->index = (std::int32_t) part;
        shared->offset = offset;
        shared->payloadSize = 0;
        Answered answered;
        if (!sendCommand(&answered))
            return false;
        if (answered.answer != Answer::ok)
            return false;
        if (offset == 0)
            total = answered.total;
        if (total > maxStateBytes)
            return breakProtocol("a state over the limit");
        if (answered.total != total)
            return breakProtocol("a state whose size changed between pieces");
        if (answered.payloadSize != std::min<std::uint64_t>(total - offset, commandPayloadBytes))
            return breakProtocol("a piece of the state of the wrong size");
        try
        {
            received.append(shared->payload, (size_t) answered.payloadSize);
        }
        catch (const std::bad_alloc&)
        {
            return false; // no memory for the state: the save goes on without it
        }
        offset += answered.payloadSize;
        if (offset == total)
        {
            destination.swapWith(received);
            return true;
        }
    }
    return breakProtocol("a state in too many pieces");
}

bool SlotConnection::writeState(const void* data, std::size_t size, StatePart part)
{
    const std::lock_guard<std::mutex> lock(commandLock);
    if (failed() || closing.load())
        return false;

    std::uint64_t offset = 0;
    do
    {
        const auto piece = juce::jmin<std::uint64_t>(size - offset, commandPayloadBytes);
        shared->command = Command::setState;
        shared->index = (std::int32_t) part;
        shared->offset = offset;
        shared->total = size;
        std::memcpy(shared->payload, static_cast<const char*>(data) + offset, (size_t) piece);
        shared->payloadSize = piece;
        Answered answered;
        if (!sendCommand(&answered))
            return false;
        if (answered.answer != Answer::ok)
            return false;
        offset += piece;
    } while (offset < size);
    return true;
}

void SlotConnection::queueParameter(int index, float value) noexcept
{
    // The cache holds values within [0, 1] only (see cachedParameter): so does what goes into it.
    if (index < 0 || index >= maxCachedParameters || shared == nullptr || std::isnan(value))
        return;
    value = juce::jlimit(0.0f, 1.0f, value);
    shared->parameterValue[index].store(value, std::memory_order_relaxed);
    shared->parameterCache[index].store(value, std::memory_order_relaxed);
    shared->parameterDirty[index / 32].fetch_or(1u << (index % 32), std::memory_order_release);
}

float SlotConnection::cachedParameter(int index) noexcept
{
    if (index < 0 || index >= maxCachedParameters || shared == nullptr)
        return 0.0f;
    const auto value = shared->parameterCache[index].load(std::memory_order_relaxed);
    if (!(value >= 0.0f && value <= 1.0f)) // NaN too
    {
        breakProtocol("a parameter value out of [0, 1]");
        return 0.0f;
    }
    return value;
}

int SlotConnection::latencySamples() noexcept
{
    if (shared == nullptr)
        return 0;
    const auto latency = shared->latencySamples.load();
    if (latency < 0 || latency > maxLatencySamples)
    {
        breakProtocol("a latency out of range");
        return 0;
    }
    return latency;
}

PriorityOutcome SlotConnection::priorityOutcome() const noexcept
{
    if (shared == nullptr)
        return PriorityOutcome::none;
    const auto value = shared->schedulingOutcome.load(std::memory_order_acquire);
    if (value == (std::int32_t) PriorityOutcome::granted || value == (std::int32_t) PriorityOutcome::refused)
        return (PriorityOutcome) value;
    return PriorityOutcome::none;
}

std::uint32_t SlotConnection::displayUpdates() const noexcept
{
    return shared != nullptr ? shared->displayUpdates.load(std::memory_order_acquire) : 0;
}

bool SlotConnection::editorOpen() const noexcept
{
    // A helper that failed took its window with it, or is about to be killed with it.
    return shared != nullptr && !failed() && shared->editorOpen.load(std::memory_order_acquire) != 0;
}

std::int64_t SlotConnection::editorWindow() const noexcept
{
    return shared != nullptr && !failed() ? shared->editorWindow.load(std::memory_order_acquire) : 0;
}

std::uint32_t SlotConnection::editorChanges() const noexcept
{
    return shared != nullptr ? shared->editorChanges.load(std::memory_order_acquire) : 0;
}

int SlotConnection::processId() const noexcept
{
    return child != nullptr ? child->processId() : 0;
}

void SlotConnection::keepNoteOffs(const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
    {
        if (numKeptNoteOffs >= keptNoteOffCapacity)
            return;
        if (!isNoteOff(metadata.data, metadata.numBytes))
            continue;
        auto& kept = keptNoteOffs[numKeptNoteOffs++];
        kept.offset = 0;
        kept.size = 3;
        std::memcpy(kept.bytes, metadata.data, 3);
    }
}

std::uint32_t SlotConnection::sendPiece(float* const* channels, int numChannels, int startSample, int numSamples,
                                        const juce::MidiBuffer& midi) noexcept
{
    auto& block = *shared;
    block.numSamples = numSamples;
    block.numChannels = numChannels;
    block.askCrashQuery = 0; // a crash query answered late left it set

    // Note-offs kept from late blocks go first, then this piece's own events.
    int count = 0;
    for (int i = 0; i < numKeptNoteOffs && count < maxEvents; ++i)
        block.events[count++] = keptNoteOffs[i];
    numKeptNoteOffs = 0;

    // A piece of no samples carries every event of its block (at its start).
    const auto end = numSamples > 0 ? startSample + numSamples : std::numeric_limits<int>::max();
    for (const auto metadata : midi)
    {
        if (metadata.samplePosition < startSample || metadata.samplePosition >= end)
            continue;
        if (metadata.numBytes > 3 || metadata.numBytes <= 0 || count >= maxEvents)
            continue;
        auto& event = block.events[count++];
        event.offset = numSamples > 0 ? metadata.samplePosition - startSample : 0;
        event.size = (std::uint8_t) metadata.numBytes;
        std::memset(event.bytes, 0, sizeof event.bytes);
        std::memcpy(event.bytes, metadata.data, (size_t) metadata.numBytes);
    }
    block.numEvents = count;

    for (int channel = 0; channel < numChannels; ++channel)
        std::memcpy(block.audio + (size_t) channel * maxBlockSamples, channels[channel] + startSample,
                    sizeof(float) * (size_t) numSamples);

    const auto request = ++blockSequence;
    block.blockRequest.store(request, std::memory_order_release);
    region->wakeWaiters(block.blockRequest);
    return request;
}

bool SlotConnection::collectPiece(std::uint32_t request, float* const* channels, int numChannels, int startSample,
                                  int numSamples, Clock::time_point deadline) noexcept
{
    auto& block = *shared;
    auto* const observer = HelperWaitObserver::installed();
    WaitTrace trace;
    if (observer != nullptr)
        trace.latestWake = Clock::now();
    const auto began = trace.latestWake;
    const bool answered = awaitAnswer(block.blockAnswer, request, deadline, blockSpinChecks, &trace);
    blockSpinChecks = trace.answeredInSpin ? spinChecks : shortSpinChecks;
    if (observer != nullptr)
        observer->waited({ this, deadline, began, Clock::now(), trace.latestWake, trace.sleeps, answered });
    if (!answered)
    {
        if (!failed() && !child->hasExited())
        {
            awaitingLateAnswer = true;
            lateRequest = request;
            lateSince = Clock::now();
        }
        return false;
    }
    // A helper that wrote over the region's header wrote over the audio as well.
    if (!regionIntact())
        return false;

    for (int channel = 0; channel < numChannels; ++channel)
        std::memcpy(channels[channel] + startSample, block.audio + (size_t) channel * maxBlockSamples,
                    sizeof(float) * (size_t) numSamples);
    return true;
}

bool SlotConnection::roundTrip(float* const* channels, int numChannels, int startSample, int numSamples,
                               const juce::MidiBuffer& midi, Clock::time_point deadline) noexcept
{
    const auto request = sendPiece(channels, numChannels, startSample, numSamples, midi);
    return collectPiece(request, channels, numChannels, startSample, numSamples, deadline);
}

SlotConnection::CrashAnswer SlotConnection::askCrashQuery(bool nonRealtime, Clock::time_point deadline) noexcept
{
    if (failed() || child == nullptr || !regionIntact())
        return CrashAnswer::none;
    if (child->hasExited())
    {
        fail(Failure::died);
        return CrashAnswer::none;
    }
    if (awaitingLateAnswer)
    {
        // Offline no block is left owing; in real time the owed answer is looked at, not waited for.
        if (nonRealtime || !caughtUp())
            return CrashAnswer::notAsked;
        awaitingLateAnswer = false;
    }

    auto& block = *shared;
    block.numSamples = 0;
    block.numChannels = 0;
    block.numEvents = 0;
    block.crashReported = 0;
    block.askCrashQuery = 1;
    const auto request = ++blockSequence;
    block.blockRequest.store(request, std::memory_order_release);
    region->wakeWaiters(block.blockRequest);

    if (!nonRealtime)
    {
        // The callback's budget, as for a block: an answer that comes later is owed like a late block's.
        const auto until = deadline != Clock::time_point {} ? deadline : Clock::now();
        auto* const observer = HelperWaitObserver::installed();
        WaitTrace trace;
        trace.latestWake = Clock::now();
        const auto began = trace.latestWake;
        const bool answered = awaitAnswer(block.blockAnswer, request, until, shortSpinChecks, &trace);
        if (observer != nullptr)
            observer->waited({ this, until, began, Clock::now(), trace.latestWake, trace.sleeps, answered });
        if (!answered)
        {
            if (!failed() && !child->hasExited())
            {
                awaitingLateAnswer = true;
                lateRequest = request;
                lateSince = Clock::now();
            }
            return CrashAnswer::notAsked;
        }
    }
    else if (!awaitAnswer(block.blockAnswer, request, Clock::now() + std::chrono::milliseconds(hangLimitMs.load(std::memory_order_relaxed))))
    {
        block.askCrashQuery = 0;
        fail(failed() || child->hasExited() ? Failure::died : Failure::hung);
        return CrashAnswer::none;
    }
    block.askCrashQuery = 0;
    const auto reported = block.crashReported;
    if (reported != 0 && reported != 1)
    {
        breakProtocol("a crash answer neither 0 nor 1");
        return CrashAnswer::none;
    }
    return reported == 1 ? CrashAnswer::reported : CrashAnswer::none;
}

void SlotConnection::writeThreadState() noexcept
{
    // One system call, once after each prepare: the host's audio thread is known from then on.
    if (schedulingStale.load(std::memory_order_acquire) && schedulingStale.exchange(false, std::memory_order_acq_rel))
        audioThreadScheduling = readScheduling();
    shared->schedulingPolicy = audioThreadScheduling.policy;
    shared->schedulingPriority = audioThreadScheduling.priority;
    shared->schedulingKnown = audioThreadScheduling.known ? 1 : 0;
    shared->fpStatus = platform::floatingPointStatus();
}

bool SlotConnection::caughtUp() noexcept
{
    // One look, no wait. Only the late request or the one before it can be the answer word's value.
    const auto seen = shared->blockAnswer.load(std::memory_order_acquire);
    if (auto* observer = HelperWaitObserver::installed())
        observer->looked(this, seen == lateRequest);
    if (seen == lateRequest)
    {
        awaitingLateAnswer = false;
        return true;
    }
    if (seen != lateRequest - 1u)
        breakProtocol("an answer word out of turn");
    return false;
}

bool SlotConnection::readyForBlock(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                   bool nonRealtime) noexcept
{
    if (failed() || child == nullptr)
    {
        buffer.clear();
        return false;
    }
    if (child->hasExited())
    {
        fail(Failure::died);
        buffer.clear();
        return false;
    }
    if (!regionIntact())
    {
        buffer.clear();
        return false;
    }

    // A block still out: nothing new goes to the helper until it has answered that one. In real
    // time it is not waited for again (its first deadline was its share of a callback): this block
    // plays silence unless the answer is there already.
    if (awaitingLateAnswer)
    {
        const auto hangDeadline = lateSince + std::chrono::milliseconds(hangLimitMs.load(std::memory_order_relaxed));
        const bool answered = nonRealtime ? awaitAnswer(shared->blockAnswer, lateRequest, hangDeadline) : caughtUp();
        if (!answered)
        {
            if (!failed() && Clock::now() >= hangDeadline)
                fail(Failure::hung);
            keepNoteOffs(midi);
            buffer.clear();
            late.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        awaitingLateAnswer = false;
    }
    return true;
}

SlotConnection::Clock::time_point SlotConnection::blockDeadline(int numSamples, double sampleRate, bool nonRealtime,
                                                                Clock::time_point given) noexcept
{
    if (nonRealtime)
        return Clock::now() + std::chrono::milliseconds(hangLimitMs.load(std::memory_order_relaxed));
    return given != Clock::time_point {} ? given : CallbackBudget::fromNow(numSamples, sampleRate);
}

void SlotConnection::pieceFailed(juce::AudioBuffer<float>& buffer, int offset, const juce::MidiBuffer& midi,
                                 bool nonRealtime) noexcept
{
    // Late or dead: the rest of the block is silent; the rest of its note-offs are kept.
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, offset, buffer.getNumSamples() - offset);
    if (failed() || child->hasExited())
    {
        fail(Failure::died);
        buffer.clear();
        return;
    }
    if (nonRealtime)
    {
        // Offline, the hang limit has passed already: the helper hangs.
        fail(Failure::hung);
        buffer.clear();
        return;
    }
    keepNoteOffs(midi);
    late.fetch_add(1, std::memory_order_relaxed);
}

void SlotConnection::passEvents(const juce::MidiBuffer& midi, juce::AudioPlayHead* playHead, bool nonRealtime) noexcept
{
    if (failed() || child == nullptr)
        return;
    if (child->hasExited())
    {
        fail(Failure::died);
        return;
    }
    if (!regionIntact() || (midi.isEmpty() && numKeptNoteOffs == 0))
        return;

    if (awaitingLateAnswer)
    {
        // In real time a look, no wait: the block has no time to wait in. Offline the owed answer
        // is waited for up to the hang limit, as by any offline block.
        const auto hangDeadline = lateSince + std::chrono::milliseconds(hangLimitMs.load(std::memory_order_relaxed));
        const bool answered = nonRealtime ? awaitAnswer(shared->blockAnswer, lateRequest, hangDeadline) : caughtUp();
        if (!answered)
        {
            if (!failed() && nonRealtime)
                fail(child->hasExited() ? Failure::died : Failure::hung);
            else if (!failed())
                keepNoteOffs(midi);
            return;
        }
        awaitingLateAnswer = false;
    }

    writeTimeRecord(shared->time, playHead);
    writeThreadState();
    shared->nonRealtime = nonRealtime ? 1 : 0;
    const auto request = sendPiece(nullptr, 0, 0, 0, midi);
    if (nonRealtime)
    {
        // Offline every block waits for its helper, this one too (up to the hang limit).
        const auto hangDeadline = Clock::now() + std::chrono::milliseconds(hangLimitMs.load(std::memory_order_relaxed));
        if (!awaitAnswer(shared->blockAnswer, request, hangDeadline) && !failed())
            fail(child->hasExited() ? Failure::died : Failure::hung);
        return;
    }
    lateRequest = request;
    lateSince = Clock::now();
    awaitingLateAnswer = true;
}

void SlotConnection::process(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, juce::AudioPlayHead* playHead,
                             int numChannels, double sampleRate, bool nonRealtime, Clock::time_point given) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (numSamples == 0)
    {
        passEvents(midi, playHead, nonRealtime);
        return;
    }
    if (!readyForBlock(buffer, midi, nonRealtime))
        return;
    const auto deadline = blockDeadline(numSamples, sampleRate, nonRealtime, given);

    const int channels = juce::jlimit(0, juce::jmin(maxChannels, buffer.getNumChannels()), numChannels);
    auto* const* pointers = buffer.getArrayOfWritePointers();

    for (int offset = 0; offset < numSamples; offset += maxBlockSamples)
    {
        const int length = juce::jmin(maxBlockSamples, numSamples - offset);
        if (offset == 0)
        {
            writeTimeRecord(shared->time, playHead);
            writeThreadState();
        }
        shared->nonRealtime = nonRealtime ? 1 : 0;

        if (!roundTrip(pointers, channels, offset, length, midi, deadline))
        {
            pieceFailed(buffer, offset, midi, nonRealtime);
            return;
        }
    }

    for (int channel = channels; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, numSamples);
}

bool SlotConnection::startProcess(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                  juce::AudioPlayHead* playHead, int numChannels, double sampleRate,
                                  bool nonRealtime) noexcept
{
    // A block longer than one round trip, or a helper still owing a block, plays through process().
    if (started.pending || buffer.getNumSamples() == 0 || buffer.getNumSamples() > maxBlockSamples || failed()
        || child == nullptr || child->hasExited())
        return false;
    // A header overwritten fails the helper; process() then plays the block as for any failed one.
    if (!regionIntact())
        return false;
    // A late helper that has answered since goes on in parallel; one still owing the block is
    // left to process(), which does not wait for it.
    if (awaitingLateAnswer && (nonRealtime || !caughtUp()))
        return false;

    started.deadline = blockDeadline(buffer.getNumSamples(), sampleRate, nonRealtime, {});
    started.channels = juce::jlimit(0, juce::jmin(maxChannels, buffer.getNumChannels()), numChannels);
    started.nonRealtime = nonRealtime;

    writeTimeRecord(shared->time, playHead);
    writeThreadState();
    shared->nonRealtime = nonRealtime ? 1 : 0;
    started.request = sendPiece(buffer.getArrayOfWritePointers(), started.channels, 0, buffer.getNumSamples(), midi);
    started.pending = true;
    return true;
}

void SlotConnection::finishProcess(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                   Clock::time_point given) noexcept
{
    if (!started.pending)
    {
        buffer.clear();
        return;
    }
    started.pending = false;

    const auto numSamples = buffer.getNumSamples();
    const auto deadline = started.nonRealtime || given == Clock::time_point {} ? started.deadline : given;
    if (!collectPiece(started.request, buffer.getArrayOfWritePointers(), started.channels, 0, numSamples, deadline))
    {
        pieceFailed(buffer, 0, midi, started.nonRealtime);
        return;
    }
    for (int channel = started.channels; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, numSamples);
}
} // namespace pendulum::isolation
