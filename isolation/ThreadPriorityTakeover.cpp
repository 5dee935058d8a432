#include "isolation/ThreadPriorityTakeover.h"

namespace pendulum::isolation
{
PriorityOutcome ThreadPriorityTakeover::take(const platform::ThreadScheduling& wanted) noexcept
{
    if (!wanted.known)
        return last;
    if (current.known && wanted.policy == current.policy && wanted.priority == current.priority)
        return last;

    current = wanted;
    ++asked;
    const bool given = apply != nullptr && apply(wanted);
    if (!platform::isRealTime(wanted))
        last = PriorityOutcome::none;
    else
        last = given ? PriorityOutcome::granted : PriorityOutcome::refused;
    return last;
}
} // namespace pendulum::isolation
