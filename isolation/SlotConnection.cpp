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
} // namespace pendulum::isolation
