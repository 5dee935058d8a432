#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace pendulum::container
{
/**
    Which thread may play a slot's plugin right now: a plugin (or its helper's block channel) is
    never driven by two threads at once.

    The audio thread plays the active slot and the hot standby, and in a block in which the active
    slot fails, the other slot. The message thread plays an inactive slot after a switch by hand
    (the 5 ms of the switch's fade, then the block that ends its notes, and its reset), while
    processing goes on: a block may meanwhile fail over to that very slot. So each slot has an
    ownership flag, taken by whoever plays it and given back afterwards:
    - the audio thread takes the slots of a block as it comes to play them (claimForBlock) and
      gives them all back at the block's end (endBlock); a slot it cannot take is not played in
      that block (silence for it), never waited for;
    - another thread takes a slot with claim() before it plays it and checks that the slot is
      still one it may play; it gives it back with release(). A slot the audio thread holds is
      left alone (the fade is not rendered).

    Threads: claimForBlock and endBlock on the audio thread only; claim and release on any other
    thread. Lock-free and allocation-free throughout.
*/
class SlotRenderOwnership
{
public:
    static constexpr std::size_t numSlots = 2;

    /** Any thread but the audio thread: true when the slot is now this thread's to play. */
    bool claim(std::size_t slot) noexcept
    {
        return slot < numSlots && !owned[slot].exchange(true, std::memory_order_acq_rel);
    }

    /** Gives back a slot taken with claim(). */
    void release(std::size_t slot) noexcept
    {
        if (slot < numSlots)
            owned[slot].store(false, std::memory_order_release);
    }

    /** Audio thread: true when this block holds the slot (taken now, or earlier in the block). */
    bool claimForBlock(std::size_t slot) noexcept
    {
        if (slot >= numSlots)
            return false;
        if (heldByBlock[slot])
            return true;
        heldByBlock[slot] = claim(slot);
        return heldByBlock[slot];
    }

    /** Audio thread: the block is over; the slots it held are given back. */
    void endBlock() noexcept
    {
        for (std::size_t slot = 0; slot < numSlots; ++slot)
            if (std::exchange(heldByBlock[slot], false))
                release(slot);
    }

    /** Gives a block's slots back when it ends, whichever way it returns. */
    struct BlockScope
    {
        explicit BlockScope(SlotRenderOwnership& o) noexcept : ownership(o) {}
        ~BlockScope() { ownership.endBlock(); }
        BlockScope(const BlockScope&) = delete;
        BlockScope& operator=(const BlockScope&) = delete;
        SlotRenderOwnership& ownership;
    };

private:
    std::array<std::atomic<bool>, numSlots> owned { { false, false } };
    std::array<bool, numSlots> heldByBlock {}; // audio thread only
};
} // namespace pendulum::container
