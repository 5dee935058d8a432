/*
 * Reads and sets the calling thread's scheduling policy and priority through pthreads, and
 * forwards real-time requests for a kernel thread id to RealtimeKitClient. currentThreadScheduling
 * marks its result known only when the read succeeds. applyThreadScheduling accepts only known
 * values whose policy is SCHED_OTHER, SCHED_FIFO or SCHED_RR and whose priority lies within that
 * policy's range.
 */
#include "platform/ThreadScheduling.h"
#include "platform/RealTimeService.h"

#include "platform/linux/RealtimeKitClient.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pendulum::platform
{
ThreadScheduling currentThreadScheduling() noexcept
{
    ThreadScheduling scheduling;
    int policy = 0;
    sched_param parameters {};
    // On failure the default-constructed value is returned with known left unset, and
    // applyThreadScheduling then refuses it.
    if (pthread_getschedparam(pthread_self(), &policy, &parameters) != 0)
        return scheduling;
    // A host given real time by a system service may carry the reset-on-fork flag: not a policy.
#ifdef SCHED_RESET_ON_FORK
    policy &= ~SCHED_RESET_ON_FORK;
#endif
    scheduling.policy = policy;
    scheduling.priority = parameters.sched_priority;
    scheduling.known = true;
    return scheduling;
}

bool applyThreadScheduling(const ThreadScheduling& scheduling) noexcept
{
    if (!scheduling.known)
        return false;
    const int policy = scheduling.policy;
    if (policy != SCHED_OTHER && policy != SCHED_FIFO && policy != SCHED_RR)
        return false;
    sched_param parameters {};
    // SCHED_OTHER takes only priority 0, so its stored priority is ignored. A SCHED_FIFO priority
    // of 0 fails the range check below, since that range starts at 1 on Linux.
    parameters.sched_priority = policy == SCHED_OTHER ? 0 : scheduling.priority;
    if (parameters.sched_priority < sched_get_priority_min(policy) || parameters.sched_priority > sched_get_priority_max(policy))
        return false;
    return pthread_setschedparam(pthread_self(), policy, &parameters) == 0;
}

std::int64_t currentThreadSystemId() noexcept
{
    // The kernel thread id from gettid, not a pthread_t: this is the id that makeThreadRealtime
    // sends to the service.
    return (std::int64_t) syscall(SYS_gettid);
}

bool requestRealTimeFromService(std::int64_t threadId, const ThreadScheduling& scheduling, std::string& why)
{
    // Only SCHED_FIFO or SCHED_RR with a known value is forwarded, though the service grants
    // round-robin either way.
    if (!isRealTime(scheduling))
    {
        why = "not a real-time scheduling";
        return false;
    }
    // The service gives round-robin scheduling at a priority of its limits.
    return RealtimeKitClient::makeThreadRealtime(threadId, scheduling.priority, nullptr, why);
}

bool isRealTime(const ThreadScheduling& scheduling) noexcept
{
    return scheduling.known && (scheduling.policy == SCHED_FIFO || scheduling.policy == SCHED_RR);
}

const char* realTimePriorityAdvice() noexcept
{
    return "allow your user real-time priority (membership of the audio group, with an rtprio limit "
           "in /etc/security/limits.d), or turn off \"Run plugins in separate processes\"";
}
} // namespace pendulum::platform
