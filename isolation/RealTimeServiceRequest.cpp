/*
 * Hands a scheduling request from the audio thread to a thread of this object's own, with no lock
 * on the audio side. post() stores the wanted thread and scheduling in atomics, then bumps a
 * counter. serve() notices the new count within pollMs and calls the asker with the mutex
 * released. It then stores the outcome tagged with the count it served. answer() trusts that
 * outcome only when its tag matches the latest count.
 */
#include "isolation/RealTimeServiceRequest.h"

#include <chrono>

namespace pendulum::isolation
{
RealTimeServiceRequest::RealTimeServiceRequest(Asker asker) : ask(asker)
{
    asking = std::thread([this] { serve(); });
}

RealTimeServiceRequest::~RealTimeServiceRequest()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Set under the lock so serve() cannot test it and then sleep through the notify below.
        stopping = true;
    }
    wake.notify_all();
    if (asking.joinable())
        asking.join();
}

void RealTimeServiceRequest::post(std::int64_t thread, const platform::ThreadScheduling& wanted) noexcept
{
    threadId.store(thread, std::memory_order_relaxed);
    policy.store(wanted.policy, std::memory_order_relaxed);
    priority.store(wanted.priority, std::memory_order_relaxed);
    // The release comes after the fields, so serve()'s acquire load of the count sees them.
    posted.fetch_add(1, std::memory_order_release);
}

RealTimeServiceRequest::Answer RealTimeServiceRequest::answer() const noexcept
{
    const auto request = posted.load(std::memory_order_acquire);
    if (request == 0)
        return Answer::none;
    const auto last = answered.load(std::memory_order_acquire);
    // For example, with 3 requests posted and answered holding request 2's answer, 2 is not 3, so
    // the answer reads as pending.
    if ((std::uint32_t) (last >> 8) != request)
        return Answer::pending;
    return (Answer) (last & 0xff);
}

std::string RealTimeServiceRequest::refusal() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return why;
}

void RealTimeServiceRequest::serve()
{
    std::uint32_t served = 0;
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping)
    {
        const auto request = posted.load(std::memory_order_acquire);
        if (request == served)
        {
            wake.wait_for(guard, std::chrono::milliseconds(pollMs));
            continue;
        }
        served = request;
        const auto thread = threadId.load(std::memory_order_relaxed);
        const platform::ThreadScheduling wanted { policy.load(std::memory_order_relaxed), priority.load(std::memory_order_relaxed), true };
        // The asker may block for a long time; releasing the lock keeps refusal() and the
        // destructor from being held up meanwhile.
        guard.unlock();
        std::string failure;
        const bool granted = ask != nullptr && ask(thread, wanted, failure);
        guard.lock();
        why = granted ? std::string() : failure;
        // Tagged with its request: an answer to one a newer request replaced reads as pending.
        answered.store(((std::uint64_t) served << 8) | (std::uint64_t) (granted ? Answer::granted : Answer::refused),
                       std::memory_order_release);
    }
}
} // namespace pendulum::isolation
