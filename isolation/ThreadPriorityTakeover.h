#pragma once

#include "platform/ThreadScheduling.h"

#include <cstdint>

namespace pendulum::isolation
{
class RealTimeServiceRequest;

/** What became of the request for the host audio thread's real-time priority, as the helper publishes it. */
enum class PriorityOutcome : std::int32_t
{
    none = 0,    // nothing real time was asked (the host's audio thread is not a real-time one)
    granted = 1, // the helper's processing thread runs at the host audio thread's real-time priority
    refused = 2  // the system refused it: the helper's thread plays at ordinary priority
};

/**
    The helper's processing thread taking over the scheduling of the host's audio thread that waits
    for it: the system is asked once per change of what is wanted (a refusal is not asked again at
    every block), and the outcome says whether a real-time priority was granted or refused.

    The scheduler is a function handed in (the platform's applyThreadScheduling by default), so that
    a test can play a system that refuses or grants. One thread (the processing thread); no
    allocation, no lock; a system call only when what is wanted changes.

    Where the system refuses a real-time scheduling to the thread itself (on Linux a process whose
    RLIMIT_RTPRIO is 0, as when the host got its own through RealtimeKit), the system's real-time
    service is asked for it when one is handed in (RealTimeServiceRequest): the request goes to the
    service's own thread, and the outcome stays none while it is pending, then becomes granted or
    refused as the service answers (read at each take, one atomic load).
*/
class ThreadPriorityTakeover
{
public:
    using Scheduler = bool (*)(const platform::ThreadScheduling&) noexcept;

    explicit ThreadPriorityTakeover(Scheduler scheduler = platform::applyThreadScheduling,
                                    RealTimeServiceRequest* realTimeService = nullptr) noexcept
        : apply(scheduler), service(realTimeService)
    {
    }

    /** The scheduling wanted for this block; returns the outcome for what is wanted now. */
    PriorityOutcome take(const platform::ThreadScheduling& wanted) noexcept;

    PriorityOutcome outcome() const noexcept { return last; }
    /** How many times the system was asked. */
    int requests() const noexcept { return asked; }

private:
    Scheduler apply;
    RealTimeServiceRequest* service;
    bool awaitingService = false;
    platform::ThreadScheduling current; // what was asked last
    PriorityOutcome last = PriorityOutcome::none;
    int asked = 0;
};
} // namespace pendulum::isolation
