#pragma once

#include "platform/ThreadScheduling.h"

#include <cstdint>
#include <string>

// The system's real-time service: where a thread may not raise its own scheduling (applyThreadScheduling
// refused), a service of the system may do it on the process's behalf.

namespace pendulum::platform
{
/** The calling thread's id as the system's services name it (the kernel's thread id on Linux). One system call. */
std::int64_t currentThreadSystemId() noexcept;

/**
    Asks the system's real-time service to give thread `threadId` of this process that real-time
    scheduling. Linux: RealtimeKit over the system bus (see linux/RealtimeKitClient.h); Windows has
    none (false). Waits for the service and allocates: never on an audio thread. False with `why`
    set when the service is missing or refuses.
*/
bool requestRealTimeFromService(std::int64_t threadId, const ThreadScheduling& scheduling, std::string& why);
} // namespace pendulum::platform
