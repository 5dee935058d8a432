#include "platform/DesktopNotifier.h"
#include "platform/linux/HelperReaper.h"
#include "platform/linux/SpawnDefaults.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pendulum::platform
{
namespace
{
/** A string in GVariant's text form, so that gdbus takes it as it is whatever it holds. */
std::string variantString(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
    {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

/** Calls Notify of the session's notification service through `gdbus`, without waiting for it. */
class DBusNotifier final : public DesktopNotifier
{
public:
    bool show(const std::string& title, const std::string& body, Urgency urgency) override
    {
        // org.freedesktop.Notifications.Notify(app_name, replaces_id, app_icon, summary, body,
        // actions, hints, expire_timeout): a critical one stays until it is dismissed.
        std::vector<std::string> arguments {
            "gdbus",
            "call",
            "--session",
            "--dest",
            "org.freedesktop.Notifications",
            "--object-path",
            "/org/freedesktop/Notifications",
            "--method",
            "org.freedesktop.Notifications.Notify",
            "'PluginPendulum'",
            "uint32 0",
            variantString(urgency == Urgency::critical ? "dialog-warning" : "dialog-information"),
            variantString(title),
            variantString(body),
            "@as []",
            urgency == Urgency::critical ? "{'urgency': <byte 2>}" : "{'urgency': <byte 1>}",
            "int32 -1",
        };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        // Nothing of the host's crosses but /dev/null as standard input, output and error;
        // signals start at their defaults.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
        posix_spawnattr_t attributes;
        linux_spawn::initWithDefaultSignals(attributes);

        pid_t pid = 0;
        const int failed = posix_spawnp(&pid, "gdbus", &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0)
            return false;

        // Reaped when it ends, on the reaper's thread: nobody here waits for the desktop.
        const int pidfd = (int) syscall(SYS_pidfd_open, pid, 0);
        if (pidfd >= 0)
            fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        HelperReaper::instance().adopt(pid, pidfd);
        return true;
    }
};
} // namespace

std::shared_ptr<DesktopNotifier> systemNotifier()
{
    static const auto notifier = std::make_shared<DBusNotifier>();
    return notifier;
}
} // namespace pendulum::platform
