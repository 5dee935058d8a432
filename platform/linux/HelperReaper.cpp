/*
 * Keeps killed helper processes on a list under the mutex and reaps them on one thread of its own,
 * started lazily. adopt appends a process, starts the thread on first use and writes to an eventfd
 * so that run rebuilds its poll set. run reaps every ended process with WNOHANG, then polls the
 * eventfd and each process descriptor; it uses a timed poll where some process has no descriptor
 * or there is no eventfd. The destructor sets stopping under the lock, wakes and joins the thread,
 * then closes every descriptor still held.
 */
#include "platform/linux/HelperReaper.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pendulum::platform
{
namespace
{
// Without process descriptors (a kernel before 5.3) the processes are looked at this often.
constexpr int pollWithoutDescriptorsMs = 50;
} // namespace

HelperReaper& HelperReaper::instance()
{
    // A function-local static: built on the first call, thread-safe since C++11, destroyed at
    // process exit, which runs the destructor below.
    static HelperReaper reaper;
    return reaper;
}

HelperReaper::~HelperReaper()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    // Woken after the lock is released: run checks stopping at the top of its loop once poll
    // returns.
    wake();
    if (thread.joinable())
        thread.join();
    for (const auto& child : adopted)
        if (child.pidfd >= 0)
            close(child.pidfd);
    if (wakeFd >= 0)
        close(wakeFd);
}

void HelperReaper::adopt(pid_t pid, int pidDescriptor) noexcept
{
    try
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Made lazily; non-blocking, so draining it in run never blocks. If eventfd fails it stays
        // -1 and run falls back to a timed poll.
        if (wakeFd < 0)
            wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        adopted.push_back({ pid, pidDescriptor });
        // Started only once, and after the push, so its first pass already sees this process.
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
    }
    catch (...)
    {
        // No memory or no thread: the process stays a zombie until the host ends.
        return;
    }
    wake();
}

int HelperReaper::pending() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return (int) adopted.size();
}

void HelperReaper::wake() noexcept
{
    if (wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
}

void HelperReaper::run()
{
    std::vector<pollfd> descriptors;
    for (;;)
    {
        bool lookAtAll = false;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                return;
            // Each process that has ended (or cannot be watched) is reaped without waiting.
            for (auto child = adopted.begin(); child != adopted.end();)
            {
                int status = 0;
                const auto done = waitpid(child->pid, &status, WNOHANG);
                // ECHILD means the process is not ours to wait for (already reaped, or a host
                // ignoring SIGCHLD): it is dropped so the list cannot keep it forever.
                if (done == child->pid || (done < 0 && errno == ECHILD))
                {
                    if (child->pidfd >= 0)
                        close(child->pidfd);
                    child = adopted.erase(child);
                    continue;
                }
                // A process without a descriptor cannot wake poll, so its end is only seen by
                // looking again after a timeout.
                lookAtAll = lookAtAll || child->pidfd < 0;
                ++child;
            }
            lookAtAll = lookAtAll || wakeFd < 0; // nothing would wake it for its end otherwise
            descriptors.clear();
            // The eventfd is always entry 0; poll ignores an entry whose descriptor is -1.
            descriptors.push_back({ wakeFd, POLLIN, 0 });
            for (const auto& child : adopted)
                if (child.pidfd >= 0)
                    descriptors.push_back({ child.pidfd, POLLIN, 0 });
        }
        // Any return (timeout, a process descriptor ready, an interruption) loops back to reaping;
        // only a wake-up needs its counter read, which resets it to zero.
        if (poll(descriptors.data(), descriptors.size(), lookAtAll ? pollWithoutDescriptorsMs : -1) > 0
            && (descriptors[0].revents & POLLIN) != 0)
        {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wakeFd, &count, sizeof count);
        }
    }
}
} // namespace pendulum::platform
