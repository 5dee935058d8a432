#pragma once

#include <juce_core/juce_core.h>

class AudioProcessorState;

namespace pendulum::isolation::snapshot_record
{
/**
    A recovery snapshot's program, state block and parameter values as one block of bytes, as they
    travel between the container and its helper (StatePart::snapshot):

        u32 magic "PSNP", i32 program (-1: none), u32 parameter count, that many f32 values,
        u64 state block size, the state block

    in the byte order of the machine (both ends run on it). Any thread.
*/

/** Writes the snapshot's program, parameter values and state block into `destination` (replaced). */
void encode(const AudioProcessorState& state, juce::MemoryBlock& destination);

/**
    Reads a block written by encode into `state`'s program, parameter values and state block.
    What the other process wrote is checked as untrusted input: false, with `state` untouched, when
    the sizes do not add up to the block exactly, the parameter count is over maxCachedParameters,
    the program is below -1, or a value is not a finite number.
*/
bool decode(const void* data, std::size_t size, AudioProcessorState& state);
} // namespace pendulum::isolation::snapshot_record
