#pragma once

#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace pendulum::platform
{
/**
    Reaps helper processes that were killed but had not ended by the time their owner stopped
    waiting for them (a plugin stuck in an uninterruptible system call ends only when that call
    returns): their owner hands them over and goes on at once. The short-lived processes that
    hand a desktop notification over (DesktopNotifier) are reaped here too.

    One thread of its own, started with the first process handed over, sleeps on the processes'
    descriptors and reaps each the moment it ends; it never waits on one process alone, so it
    stops at once when this object goes (a process still not ended then stays a zombie until the
    host ends). adopt() from any thread.
*/
class HelperReaper
{
public:
    static HelperReaper& instance();
    ~HelperReaper();

    /** Takes over the killed process and its process descriptor (-1 without one), which it closes. */
    void adopt(pid_t pid, int pidDescriptor) noexcept;
    /** The processes handed over and not reaped yet. */
    int pending() const;

private:
    HelperReaper() = default;
    void run();
    void wake() noexcept;

    struct Adopted
    {
        pid_t pid;
        int pidfd;
    };
    mutable std::mutex lock;
    std::vector<Adopted> adopted; // under lock
    int wakeFd = -1;              // under lock until the thread starts
    bool stopping = false;        // under lock
    std::thread thread;
};
} // namespace pendulum::platform
