// The block exchange of SlotConnection: a block's events, time and audio handed to the helper
// in pieces and collected back, the crash query asked over the same channel, the note-offs kept
// for a block that fails, within the callback's deadline. The audio thread's side (see
// SlotConnection.h for the contract).
#include "isolation/SlotConnection.h"

#include "isolation/CallbackBudget.h"
#include "isolation/HelperWaitObserver.h"
#include "isolation/TimeRecordCodec.h"
#include "platform/HelperProcess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pendulum::isolation
{
namespace
{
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
} // namespace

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
    WaitTrace trace;
    const bool answered = observedWait(request, deadline, blockSpinChecks, trace);
    blockSpinChecks = trace.answeredInSpin ? spinChecks : shortSpinChecks;
    if (!answered)
    {
        oweAnswer(request);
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
        WaitTrace trace;
        if (!observedWait(request, until, shortSpinChecks, trace))
        {
            oweAnswer(request);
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

bool SlotConnection::observedWait(std::uint32_t request, Clock::time_point until, int spins, WaitTrace& trace) noexcept
{
    // The clock is read for the observer (tests) only: without one a wait costs no extra call.
    auto* const observer = HelperWaitObserver::installed();
    if (observer != nullptr)
        trace.latestWake = Clock::now();
    const auto began = trace.latestWake;
    const bool answered = awaitAnswer(shared->blockAnswer, request, until, spins, &trace);
    if (observer != nullptr)
        observer->waited({ this, until, began, Clock::now(), trace.latestWake, trace.sleeps, answered });
    return answered;
}

void SlotConnection::oweAnswer(std::uint32_t request) noexcept
{
    if (failed() || child->hasExited())
        return;
    awaitingLateAnswer = true;
    lateRequest = request;
    lateSince = Clock::now();
}

bool SlotConnection::awaitLateAnswer(Clock::time_point until) noexcept
{
    WaitTrace trace;
    // The look after a wait in vain also tells an answer word out of turn.
    return observedWait(lateRequest, until, shortSpinChecks, trace) || caughtUp();
}

bool SlotConnection::readyForBlock(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, bool nonRealtime,
                                   Clock::time_point lateDeadline) noexcept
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
    // plays silence unless the answer is there already. In a render that runs ahead of the wall
    // clock the host calls the next blocks at once, and a single look would skip every one of them
    // while a merely slow helper finishes: there the answer is waited for within this block's own
    // deadline, which keeps the callback within its budget all the same.
    if (awaitingLateAnswer)
    {
        const auto hangDeadline = lateSince + std::chrono::milliseconds(hangLimitMs.load(std::memory_order_relaxed));
        const bool answered = nonRealtime ? awaitAnswer(shared->blockAnswer, lateRequest, hangDeadline)
                              : lateDeadline != Clock::time_point {} ? awaitLateAnswer(std::min(lateDeadline, hangDeadline))
                                                                     : caughtUp();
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
                             int numChannels, double sampleRate, bool nonRealtime, Clock::time_point given,
                             bool renderRunsAhead) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (numSamples == 0)
    {
        passEvents(midi, playHead, nonRealtime);
        return;
    }
    const auto deadline = blockDeadline(numSamples, sampleRate, nonRealtime, given);
    if (!readyForBlock(buffer, midi, nonRealtime, renderRunsAhead && !nonRealtime ? deadline : Clock::time_point {}))
        return;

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
