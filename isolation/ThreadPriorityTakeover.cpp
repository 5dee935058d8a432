/*
 * Decides at each block whether the system is asked for a new thread scheduling, and reports what
 * became of the request. take first collects a pending answer from the real-time service. It then
 * returns the remembered outcome when nothing is known, or when the policy and priority match the
 * last request. A change is applied directly, and only a refused real-time one goes to the
 * service, with the outcome left none until the service answers.
 */
#include "isolation/ThreadPriorityTakeover.h"

#include "isolation/RealTimeServiceRequest.h"
#include "platform/RealTimeService.h"

namespace pendulum::isolation
{
PriorityOutcome ThreadPriorityTakeover::take(const platform::ThreadScheduling& wanted) noexcept
{
    if (awaitingService)
    {
        const auto answer = service->answer();
        if (answer == RealTimeServiceRequest::Answer::granted || answer == RealTimeServiceRequest::Answer::refused)
        {
            awaitingService = false;
            last = answer == RealTimeServiceRequest::Answer::granted ? PriorityOutcome::granted : PriorityOutcome::refused;
        }
    }
    if (!wanted.known)
        return last;
    if (current.known && wanted.policy == current.policy && wanted.priority == current.priority)
        return last;

    current = wanted;
    ++asked;
    awaitingService = false;
    const bool given = apply != nullptr && apply(wanted);
    if (!platform::isRealTime(wanted))
        last = PriorityOutcome::none;
    else if (given)
        last = PriorityOutcome::granted;
    else if (service != nullptr)
    {
        // Told once the service has answered; until then the thread plays at ordinary priority.
        service->post(platform::currentThreadSystemId(), wanted);
        awaitingService = true;
        last = PriorityOutcome::none;
    }
    else
        last = PriorityOutcome::refused;
    return last;
}
} // namespace pendulum::isolation
