#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace pendulum::params
{
/**
    The values a slot's plugin parameters were last given while the project plays: by the host's
    automation or by the plugin's own editor. A saved state is the sound of the last save; this
    record is the sound of now. It answers two questions:
    - which values the slot's plugin has not heard yet (a warm standby is not played, so the
      host's changes wait here until it is given them: takePending);
    - which values were set since the last save (a plugin reloaded from that save gets these after
      it: forEachSinceSave).

    Threading contract
    - resize(): the owner's, while nothing else uses the record (a slot being loaded). It allocates.
    - set(), value(), takePending(), forEachSinceSave(), markSaved(): any thread, at once; no
      allocation, no lock, no system call. Each value and mark is its own atomic, so a value set
      while another thread takes the pending ones is either taken now or stays pending, never lost.
    - A value set while markSaved() runs may be marked as set since the save although the save
      holds it: it is then given twice, never missed (markSaved clears the marks before the caller
      captures the state).
*/
class LiveParameterRecord
{
public:
    /** More parameters than this are not recorded (values beyond it are refused). */
    static constexpr int maxParameters = 16384;

    LiveParameterRecord() = default;

    /** Sizes the record for `count` parameters (clamped to [0, maxParameters]) and forgets every value. */
    void resize(int count);

    int size() const noexcept { return count; }

    /** Keeps a value. False (and nothing kept) for an index out of range or a value that is not a
        number; others are clamped to [0, 1]. */
    bool set(int parameter, float value) noexcept;

    /** The value last set, or a quiet NaN when none was set since the record was sized. */
    float value(int parameter) const noexcept;

    /** Calls apply(parameter, value) for each value set since the last take, in index order, and
        forgets that it is pending. Returns how many were applied. */
    template <typename Apply>
    int takePending(Apply&& apply) noexcept
    {
        return drain(pending.get(), true, apply);
    }

    /** Calls apply(parameter, value) for each value set since the last markSaved(), in index order. */
    template <typename Apply>
    int forEachSinceSave(Apply&& apply) const noexcept
    {
        return const_cast<LiveParameterRecord*>(this)->drain(sinceSave.get(), false, apply);
    }

    /** A save is about to capture the plugin's state: values set so far are in it. */
    void markSaved() noexcept;

    /** True if some value waits to be taken. */
    bool hasPending() const noexcept;

private:
    template <typename Apply>
    int drain(std::atomic<std::uint64_t>* marks, bool clear, Apply& apply) noexcept
    {
        int applied = 0;
        for (int w = 0; w < words; ++w)
        {
            std::uint64_t bits = clear ? marks[w].exchange(0, std::memory_order_acq_rel)
                                       : marks[w].load(std::memory_order_acquire);
            while (bits != 0)
            {
                const int bit = __builtin_ctzll(bits);
                bits &= bits - 1;
                const int parameter = w * 64 + bit;
                apply(parameter, values[(size_t) parameter].load(std::memory_order_relaxed));
                ++applied;
            }
        }
        return applied;
    }

    std::unique_ptr<std::atomic<float>[]> values;
    std::unique_ptr<std::atomic<std::uint64_t>[]> pending;
    std::unique_ptr<std::atomic<std::uint64_t>[]> sinceSave;
    int count = 0;
    int words = 0;
};
} // namespace pendulum::params
