#pragma once

#include <atomic>
#include <chrono>

namespace pendulum::isolation
{
/**
    Watches what the audio thread does with the real-time budget: when each host callback starts
    (CallbackBudget::begin), and each wait for a helper's block (SlotConnection) with its deadline,
    when it began and ended, and how far its sleeps were allowed to reach. A look at a late
    helper's answer (no wait) is told too.

    It is how the budget is checked whatever the machine's load: the scheduler decides how long a
    callback lasts on the wall clock, while what the container decides is whether it waits for a
    helper at all and until when. A test installs one and judges those decisions.

    Cost when none is installed: one atomic load per callback and per block wait, nothing else; no
    allocation, no lock.

    Threads: install() from any thread while no block plays (before the first, after the last);
    the observer's functions are called on the thread that plays blocks (the audio thread), inside
    the callback, and must not block or allocate.
*/
class HelperWaitObserver
{
public:
    using Clock = std::chrono::steady_clock;

    /** One wait for a block's answer. */
    struct Wait
    {
        const void* connection = nullptr; // the SlotConnection waited for
        Clock::time_point deadline;       // until when it could wait
        Clock::time_point began;
        Clock::time_point ended;
        /** The latest moment a sleep in the wait was allowed to last until (began when it never slept). */
        Clock::time_point latestWake;
        int sleeps = 0;
        bool answered = false;
    };

    virtual ~HelperWaitObserver() = default;

    /** A host callback starts: its budget counts from `start`, for a block of `period`. */
    virtual void callbackBegan(Clock::time_point start, Clock::duration period) noexcept = 0;
    /** A wait for a block's answer ended. */
    virtual void waited(const Wait& wait) noexcept = 0;
    /** A helper that owes a late block was looked at once, without waiting; answered: it had caught up. */
    virtual void looked(const void* connection, bool answered) noexcept = 0;

    /** Installs the observer (null: none). */
    static void install(HelperWaitObserver* observer) noexcept { current().store(observer, std::memory_order_release); }
    /** The observer installed, null without one. */
    static HelperWaitObserver* installed() noexcept { return current().load(std::memory_order_acquire); }

private:
    static std::atomic<HelperWaitObserver*>& current() noexcept
    {
        static std::atomic<HelperWaitObserver*> observer { nullptr };
        return observer;
    }
};
} // namespace pendulum::isolation
