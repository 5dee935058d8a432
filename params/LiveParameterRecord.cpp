/*
 * Keeps one atomic value per parameter and two bitsets of marks, with one bit per parameter packed
 * 64 to a word. set() stores the value and then raises its bit in both the pending and the
 * since-save bitsets. markSaved() clears only the since-save bits, and the header's takePending
 * drains the pending bits. resize() must run before any other call, because it replaces every
 * array those calls use.
 */
#include "params/LiveParameterRecord.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pendulum::params
{
void LiveParameterRecord::resize(int newCount)
{
    count = std::clamp(newCount, 0, maxParameters);
    // The count is rounded up to whole 64-bit words: 130 parameters need 3 words, and 0 parameters
    // need none, so every loop over words is then skipped.
    words = (count + 63) / 64;
    values = std::make_unique<std::atomic<float>[]>((size_t) count);
    pending = std::make_unique<std::atomic<std::uint64_t>[]>((size_t) words);
    sinceSave = std::make_unique<std::atomic<std::uint64_t>[]>((size_t) words);
    for (int i = 0; i < count; ++i)
        values[(size_t) i].store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    for (int w = 0; w < words; ++w)
    {
        pending[(size_t) w].store(0, std::memory_order_relaxed);
        sinceSave[(size_t) w].store(0, std::memory_order_relaxed);
    }
}

bool LiveParameterRecord::set(int parameter, float value) noexcept
{
    if (parameter < 0 || parameter >= count || std::isnan(value))
        return false;
    // Out-of-range numbers are kept in range rather than refused: 1.5 is stored as 1.0 and -0.2 as
    // 0.0.
    values[(size_t) parameter].store(std::clamp(value, 0.0f, 1.0f), std::memory_order_relaxed);
    // The value is stored before its marks: a thread that sees a mark sees the value (release/acquire).
    const auto bit = std::uint64_t { 1 } << (parameter % 64);
    pending[(size_t) (parameter / 64)].fetch_or(bit, std::memory_order_acq_rel);
    sinceSave[(size_t) (parameter / 64)].fetch_or(bit, std::memory_order_acq_rel);
    return true;
}

float LiveParameterRecord::value(int parameter) const noexcept
{
    if (parameter < 0 || parameter >= count)
        return std::numeric_limits<float>::quiet_NaN();
    return values[(size_t) parameter].load(std::memory_order_relaxed);
}

void LiveParameterRecord::markSaved() noexcept
{
    // Word by word rather than as one atomic step, so a concurrent set() can re-raise a bit that
    // was just cleared, as the header allows.
    for (int w = 0; w < words; ++w)
        sinceSave[(size_t) w].store(0, std::memory_order_release);
}

bool LiveParameterRecord::hasPending() const noexcept
{
    for (int w = 0; w < words; ++w)
        if (pending[(size_t) w].load(std::memory_order_acquire) != 0)
            return true;
    return false;
}
} // namespace pendulum::params
