/*
 * Packs a recovery snapshot's program index, parameter values and state block into one flat block
 * of bytes, and reads such a block back. encode sizes the destination once from the parameter
 * count and the state size, then writes each field in turn with put. decode reads the same fields
 * in the same order with take, which never reads past the end. It copies into the state only after
 * every check has passed.
 */
#include "isolation/SnapshotRecord.h"

#include "crashwatch/AudioProcessorState.h"
#include "isolation/SlotProtocol.h"

#include <cmath>
#include <cstring>

namespace pendulum::isolation::snapshot_record
{
namespace
{
constexpr std::uint32_t magic = 0x504E5350; // "PSNP"
// The magic, the program and the count are four bytes each, so the first parameter value starts at
// byte 12.
constexpr std::size_t headerBytes = 3 * sizeof(std::uint32_t);

/** Writes a T at `offset` and moves past it (the block is sized beforehand). */
template <typename T>
void put(char* data, std::size_t& offset, T value)
{
    std::memcpy(data + offset, &value, sizeof value);
    offset += sizeof value;
}

/** Reads a T at `offset` and moves past it; false when the block ends first. */
template <typename T>
bool take(const char* data, std::size_t size, std::size_t& offset, T& value)
{
    // Subtracting keeps the check from overflowing. offset can never pass size, because it only
    // moves after a read that fits.
    if (size - offset < sizeof value)
        return false;
    std::memcpy(&value, data + offset, sizeof value);
    offset += sizeof value;
    return true;
}
} // namespace

void encode(const AudioProcessorState& state, juce::MemoryBlock& destination)
{
    const auto count = (std::uint32_t) state.parameterValues.size();
    const auto blockSize = state.stateData.getSize();
    // Two parameters and a 100-byte state give 12 + 8 + 8 + 100 = 128 bytes, so no put below
    // writes past the end.
    destination.setSize(headerBytes + count * sizeof(float) + sizeof(std::uint64_t) + blockSize);
    auto* data = static_cast<char*>(destination.getData());
    std::size_t offset = 0;
    put(data, offset, magic);
    put(data, offset, (std::int32_t) state.programIndex);
    put(data, offset, count);
    for (const auto value : state.parameterValues)
        put(data, offset, value);
    put(data, offset, (std::uint64_t) blockSize);
    if (blockSize > 0)
        std::memcpy(data + offset, state.stateData.getData(), blockSize);
}

bool decode(const void* data, std::size_t size, AudioProcessorState& state)
{
    const auto* bytes = static_cast<const char*>(data);
    if (bytes == nullptr)
        return false;

    std::size_t offset = 0;
    std::uint32_t foundMagic = 0, count = 0;
    std::int32_t program = 0;
    // The bytes left must hold all count values before any of them is read, so the reads in the
    // loop below cannot run short.
    if (!take(bytes, size, offset, foundMagic) || foundMagic != magic || !take(bytes, size, offset, program) || program < -1
        || !take(bytes, size, offset, count) || count > (std::uint32_t) maxCachedParameters
        || size - offset < (std::size_t) count * sizeof(float))
        return false;

    juce::Array<float> values;
    values.ensureStorageAllocated((int) count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        float value = 0.0f;
        // This read cannot fail: the room for every value was checked above.
        take(bytes, size, offset, value);
        if (!std::isfinite(value))
            return false;
        values.add(value);
    }

    std::uint64_t blockSize = 0;
    // The declared state size must equal exactly what is left. A block with trailing bytes or with
    // bytes missing is refused either way.
    if (!take(bytes, size, offset, blockSize) || blockSize != (std::uint64_t) (size - offset))
        return false;

    state.programIndex = program;
    state.parameterValues.swapWith(values);
    state.stateData.replaceAll(bytes + offset, (size_t) blockSize);
    return true;
}
} // namespace pendulum::isolation::snapshot_record
