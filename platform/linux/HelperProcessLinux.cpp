#include "platform/HelperProcess.h"
#include "platform/linux/HelperReaper.h"
#include "platform/linux/SpawnDefaults.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pendulum::platform
{
namespace
{
// The region's descriptor number in the helper.
constexpr int helperRegionFd = 3;
// How long the end of a killed helper is waited for where it is given up (the message thread):
// one stuck in an uninterruptible call is reaped by the reaper's thread once it ends.
constexpr int reapWaitMs = 200;
// Set by refuseNextWatcherThread: the next watcher's thread is refused.
std::atomic<bool> refuseWatcher { false };

class MemfdRegion final : public SharedRegion
{
public:
    MemfdRegion(int descriptor, void* address, std::size_t bytes) : fd(descriptor), base(address), length(bytes) {}
    ~MemfdRegion() override
    {
        munmap(base, length);
        close(fd);
    }
    void* data() const noexcept override { return base; }
    std::size_t size() const noexcept override { return length; }
    std::string token() const override { return std::to_string(helperRegionFd); }
    int descriptor() const noexcept { return fd; }

    // A futex on the word itself: any word of the region can be waited on.
    void waitWhileEquals(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeoutNanos) const noexcept override
    {
        if (timeoutNanos <= 0)
            return;
        timespec timeout {};
        timeout.tv_sec = (time_t) (timeoutNanos / 1000000000);
        timeout.tv_nsec = (long) (timeoutNanos % 1000000000);
        // Shared between processes: no private flag.
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, &timeout, nullptr, 0);
    }

    void wakeWaiters(std::atomic<std::uint32_t>& word) const noexcept override
    {
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }

private:
    int fd;
    void* base;
    std::size_t length;
};

std::string describeStatus(int status)
{
    if (WIFSIGNALED(status))
    {
        const int signal = WTERMSIG(status);
        std::string name;
        switch (signal)
        {
        case SIGSEGV: name = "segmentation fault"; break;
        case SIGABRT: name = "aborted"; break;
        case SIGBUS: name = "bus error"; break;
        case SIGFPE: name = "arithmetic exception"; break;
        case SIGILL: name = "illegal instruction"; break;
        case SIGKILL: name = "killed"; break;
        default: name = "killed by a signal"; break;
        }
        return name + " (signal " + std::to_string(signal) + ")";
    }
    if (WIFEXITED(status))
        return "exited with code " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

class SpawnedProcess final : public ChildProcess
{
public:
    SpawnedProcess(pid_t child, int pidDescriptor, std::function<void(const std::string&)> exitCallback)
        : pid(child), pidfd(pidDescriptor), stopFd(eventfd(0, EFD_CLOEXEC)), onExit(std::move(exitCallback))
    {
    }

    /** Starts the watcher; false when the system gives no thread for it (then nothing watches). */
    bool startWatching() noexcept
    {
        if (refuseWatcher.exchange(false))
            return false;
        try
        {
            watcher = std::thread([this] { watch(); });
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    ~SpawnedProcess() override
    {
        kill();
        if (stopFd >= 0)
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = write(stopFd, &one, sizeof one);
        }
        if (watcher.joinable())
            watcher.join();
        if (stopFd >= 0)
            close(stopFd);
        if (reaped)
        {
            if (pidfd >= 0)
                close(pidfd);
            return;
        }
        // Killed: it ends within moments, unless its plugin is in a call that cannot be interrupted.
        // Waited for a bounded time; what is left goes to the reaper, which owns the descriptor then.
        bool gone = false; // reaped, or not ours to reap (a host that ignores SIGCHLD)
        if (pidfd >= 0)
        {
            pollfd ended { pidfd, POLLIN, 0 };
            while (poll(&ended, 1, reapWaitMs) < 0 && errno == EINTR)
            {
            }
        }
        else
        {
            for (int waited = 0; waited < reapWaitMs && !gone; ++waited)
                if (!(gone = waitpid(pid, nullptr, WNOHANG) != 0))
                    usleep(1000);
        }
        if (!gone)
            gone = waitpid(pid, nullptr, WNOHANG) != 0;
        if (!gone)
        {
            HelperReaper::instance().adopt(pid, pidfd);
            return;
        }
        if (pidfd >= 0)
            close(pidfd);
    }

    bool hasExited() const noexcept override { return exited.load(std::memory_order_acquire); }

    void kill() noexcept override
    {
        // Through the descriptor where there is one: the id could belong to another process once
        // the helper has been reaped.
        if (exited.load(std::memory_order_acquire))
            return;
        if (pidfd >= 0)
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        else
            ::kill(pid, SIGKILL);
    }

    std::string exitDescription() const override
    {
        if (!exited.load(std::memory_order_acquire))
            return {};
        return description;
    }

    int processId() const noexcept override { return (int) pid; }

private:
    void watch()
    {
        pollfd fds[2] = { { pidfd, POLLIN, 0 }, { stopFd, POLLIN, 0 } };
        for (;;)
        {
            if (pidfd < 0)
            {
                // No process descriptor (an old kernel): look every few milliseconds.
                int status = 0;
                const auto done = waitpid(pid, &status, WNOHANG);
                if (done == pid)
                {
                    finish(describeStatus(status));
                    return;
                }
                if (done < 0)
                {
                    finish("ended");
                    return;
                }
                if (poll(&fds[1], 1, 5) > 0)
                    return;
                continue;
            }
            const int ready = poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return;
            if ((fds[0].revents & POLLIN) != 0)
            {
                int status = 0;
                // A host that ignores SIGCHLD has its children reaped for it: then the cause is lost.
                if (waitpid(pid, &status, 0) == pid)
                    finish(describeStatus(status));
                else
                    finish("ended");
                return;
            }
            if ((fds[1].revents & POLLIN) != 0)
                return;
        }
    }

    void finish(std::string text)
    {
        description = std::move(text);
        reaped = true;
        exited.store(true, std::memory_order_release);
        if (onExit)
            onExit(description);
    }

    pid_t pid;
    int pidfd;
    int stopFd;
    std::function<void(const std::string&)> onExit;
    std::string description; // written before exited is set, read after
    std::atomic<bool> exited { false };
    bool reaped = false; // the watcher's, read after it has been joined
    std::thread watcher;
};
} // namespace

std::unique_ptr<SharedRegion> SharedRegion::create(std::size_t bytes, const std::vector<std::size_t>& signalledWords)
{
    if (signalledWords.size() > maxSignalledWords)
        return nullptr;
    const int fd = (int) syscall(SYS_memfd_create, "pendulum-slot", (unsigned) (MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0)
        return nullptr;
    // Kept above the number the helper gets, so that the hand-over below never maps it onto itself.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    if (high < 0)
        return nullptr;
    // Sealed at its size: a helper that truncates the region would have the host's next access to
    // it end the host (SIGBUS); sealed, its truncation fails and the host's mapping stays whole.
    if (ftruncate(high, (off_t) bytes) != 0 || fcntl(high, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    {
        close(high);
        return nullptr;
    }
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, high, 0);
    if (address == MAP_FAILED)
    {
        close(high);
        return nullptr;
    }
    return std::make_unique<MemfdRegion>(high, address, bytes);
}

std::unique_ptr<SharedRegion> SharedRegion::open(const std::string& token, std::size_t bytes)
{
    const int fd = std::atoi(token.c_str());
    if (fd < 0)
        return nullptr;
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        return nullptr;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return std::make_unique<MemfdRegion>(fd, address, bytes);
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& executable, const std::vector<std::string>& arguments,
                                                  const SharedRegion& region, std::function<void(const std::string&)> onExit,
                                                  std::string* error)
{
    const auto* memfd = dynamic_cast<const MemfdRegion*>(&region);
    if (memfd == nullptr)
    {
        if (error != nullptr)
            *error = "the shared memory is not of this platform";
        return nullptr;
    }

    std::vector<std::string> argumentCopies;
    argumentCopies.push_back(executable);
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentCopies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Only the region crosses, with standard input, output and error: every other descriptor of
    // the host's (a DAW opens many without close-on-exec) is closed in the child before the exec.
    // Signals start at their defaults, whatever the host did with them.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, memfd->descriptor(), helperRegionFd);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    posix_spawn_file_actions_addclosefrom_np(&actions, helperRegionFd + 1);
#else
    // Without closefrom in the spawn: the descriptors open now that would cross, by name.
    if (auto* folder = opendir("/proc/self/fd"))
    {
        const int own = dirfd(folder);
        while (const auto* entry = readdir(folder))
        {
            const int descriptor = std::atoi(entry->d_name);
            if (descriptor > helperRegionFd && descriptor != own && (fcntl(descriptor, F_GETFD) & FD_CLOEXEC) == 0)
                posix_spawn_file_actions_addclose(&actions, descriptor);
        }
        closedir(folder);
    }
#endif
    posix_spawnattr_t attributes;
    linux_spawn::initWithDefaultSignals(attributes);

    pid_t pid = 0;
    const int failed = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    if (failed != 0)
    {
        if (error != nullptr)
            *error = std::strerror(failed);
        return nullptr;
    }

    const int pidfd = (int) syscall(SYS_pidfd_open, pid, 0);
    if (pidfd >= 0)
        fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    // Without a watcher its end would go unnoticed: it is ended at once and reaped (the destructor).
    auto spawned = std::make_unique<SpawnedProcess>(pid, pidfd, std::move(onExit));
    if (!spawned->startWatching())
    {
        if (error != nullptr)
            *error = "no thread could be started to watch the helper (process " + std::to_string(pid) + "), which was ended";
        return nullptr;
    }
    return spawned;
}

void refuseNextWatcherThread() noexcept
{
    refuseWatcher.store(true);
}

bool dieWithParent(int parentId) noexcept
{
    // The kernel's parent-death signal follows the thread that started this process, not the host
    // process: a host thread that ends (a plugin framework restarts its message thread when a
    // host drives the event loop itself, for an editor) would take every helper it started with
    // it. So a thread of this process watches the host process and ends this one with it.
    if (getppid() != (pid_t) parentId)
        return false;
    const int pidfd = (int) syscall(SYS_pidfd_open, parentId, 0);
    // Checked again: a host that ended before pidfd_open may have left its number to another.
    if (getppid() != (pid_t) parentId)
    {
        if (pidfd >= 0)
            close(pidfd);
        return false;
    }

    try
    {
        std::thread([pidfd, parentId] {
            if (pidfd >= 0)
            {
                pollfd ended { pidfd, POLLIN, 0 };
                while (poll(&ended, 1, -1) < 0 && errno == EINTR)
                {
                }
            }
            else
            {
                // No process descriptors (a kernel before 5.3): the host's end re-parents this process.
                while (getppid() == (pid_t) parentId)
                    usleep(50 * 1000);
            }
            _exit(0);
        }).detach();
    }
    catch (...)
    {
        return false;
    }
    return true;
}

void endProcessOnFault() noexcept
{
    // Nothing to do: the helper starts with every signal at its default (see start), so a fault
    // ends it by its signal, which its parent reads.
}

int currentProcessId() noexcept
{
    return (int) getpid();
}

std::string folderOfThisBinary()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&folderOfThisBinary), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    // The bytes as given: paths on Linux are bytes, UTF-8 by convention.
    return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}

const char* helperExecutableName() noexcept
{
    return "pendulum-slot-host";
}
} // namespace pendulum::platform
