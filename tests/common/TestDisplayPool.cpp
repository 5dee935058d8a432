// Test programs run in parallel, each on one of the run's virtual displays (windows of two tests
// on one display would take focus from each other). scripts/test-linux.sh starts the displays and
// names them in PENDULUM_TEST_DISPLAYS ("70 71"), with a folder for their locks in
// PENDULUM_TEST_DISPLAY_LOCKS. Before anything connects to X, a test program takes the first
// display whose lock it can hold and sets DISPLAY to it; the lock is held until the program ends
// (the kernel lets go of it then, whatever way it ends). The run starts no more tests at once than
// there are displays, so one is always free.
// The helper processes and programs a test starts inherit DISPLAY and do not take a display of
// their own (the pool's variable is removed once a display is taken). Without the pool (a program
// run by hand, the sanitizer lanes under xvfb-run) the environment's DISPLAY is kept.
#if defined(__linux__)
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace
{
struct DisplayFromPool
{
    DisplayFromPool()
    {
        const char* pool = std::getenv("PENDULUM_TEST_DISPLAYS");
        const char* locks = std::getenv("PENDULUM_TEST_DISPLAY_LOCKS");
        if (pool == nullptr || locks == nullptr)
            return;

        std::vector<std::string> numbers;
        std::istringstream words(pool);
        for (std::string n; words >> n;)
            if (n.find_first_not_of("0123456789") == std::string::npos)
                numbers.push_back(n);
        if (numbers.empty())
            return;

        const std::string folder(locks);
        std::string taken;
        for (const auto& n : numbers)
            if (tryLock(folder + "/display-" + n + ".lock", LOCK_EX | LOCK_NB))
            {
                taken = n;
                break;
            }
        // Not expected (no more tests run at once than there are displays): wait for one.
        if (taken.empty())
        {
            const auto& n = numbers[(std::size_t) getpid() % numbers.size()];
            if (tryLock(folder + "/display-" + n + ".lock", LOCK_EX))
                taken = n;
        }
        if (taken.empty())
            return;

        setenv("DISPLAY", (":" + taken).c_str(), 1);
        unsetenv("PENDULUM_TEST_DISPLAYS");
    }

    // The descriptor stays open (close-on-exec, so no child holds the lock) until the program ends.
    static bool tryLock(const std::string& path, int operation)
    {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        if (flock(fd, operation) == 0)
            return true;
        close(fd);
        return false;
    }
};

const DisplayFromPool displayFromPool;
} // namespace
#endif
