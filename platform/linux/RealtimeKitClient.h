#pragma once

#include <cstdint>
#include <string>

namespace pendulum::platform
{
/**
    Asks the system's real-time service (RealtimeKit, org.freedesktop.RealtimeKit1 on the system
    bus) to give a thread of this process a real-time priority. That is how a desktop session gives
    real time to a process whose RLIMIT_RTPRIO is 0, which pthread_setschedparam then refuses.

    The service's rules are kept: the priority asked is at most its MaxRealtimePriority, and this
    process's RLIMIT_RTTIME is set to at most its RTTimeUSecMax first (it refuses a process without
    that limit). The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, the system's otherwise; the D-Bus
    library is loaded at run time (DbusLibrary).

    Threads: any thread but an audio one: a call waits for the bus (a round trip of a few
    milliseconds, at most timeoutMs per message) and allocates. Each call opens and closes a private
    connection of its own.
*/
class RealtimeKitClient
{
public:
    static constexpr int timeoutMs = 1000;

    /**
        Asks for thread `threadId` (a kernel thread id of this process) at `priority` (SCHED_RR,
        at most the service's maximum). True when the service granted it; otherwise false and
        `why` says what went wrong (no library, no bus, no service, its refusal).
    */
    static bool makeThreadRealtime(std::int64_t threadId, int priority, int* priorityGiven, std::string& why);
};
} // namespace pendulum::platform
