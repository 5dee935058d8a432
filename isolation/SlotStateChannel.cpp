// SlotConnection's state and parameter channels: a plugin's state moved in pieces through the
// command payload, parameter changes queued for the next block with the values the helper
// publishes, and the helper's other published figures (latency, priority, editor, process).
// See SlotConnection.h for the contract.
#include "isolation/SlotConnection.h"

#include "platform/HelperProcess.h"

#include <algorithm>
#include <cstring>

namespace pendulum::isolation
{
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
} // namespace pendulum::isolation
