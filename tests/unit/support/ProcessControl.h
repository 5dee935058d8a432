#pragma once

// Another process of this session seen and held from a test: whether it runs, and stopping it as
// a whole (every thread frozen, as a process the system no longer schedules) and letting it go on.
#if defined(_WIN32)
 #include <windows.h>

 #include <cwchar>
#else
 #include <csignal>
 #include <sys/types.h>
#endif

namespace test_support
{
#if defined(_WIN32)
/** A running helper of that id (the slot host or the rogue one: an id is soon given to another process). */
inline bool processExists(int pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD) pid);
    if (process == nullptr)
        return false;
    DWORD code = 0;
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    const auto endsWith = [&](const wchar_t* tail) {
        const auto size = std::wcslen(tail);
        return length >= size && _wcsicmp(image + length - size, tail) == 0;
    };
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE
                      && QueryFullProcessImageNameW(process, 0, image, &length)
                      && (endsWith(L"pendulum-slot-host.exe") || endsWith(L"pendulum-rogue-helper.exe"));
    CloseHandle(process);
    return running;
}

namespace detail
{
using ProcessCall = LONG(WINAPI*)(HANDLE);

inline bool callOnProcess(int pid, const char* name)
{
    const auto call = reinterpret_cast<ProcessCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
    HANDLE process = OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, (DWORD) pid);
    if (call == nullptr || process == nullptr)
    {
        if (process != nullptr)
            CloseHandle(process);
        return false;
    }
    const bool done = call(process) == 0;
    CloseHandle(process);
    return done;
}
} // namespace detail

inline bool stopProcess(int pid)
{
    return pid > 0 && detail::callOnProcess(pid, "NtSuspendProcess");
}

inline bool continueProcess(int pid)
{
    return pid > 0 && detail::callOnProcess(pid, "NtResumeProcess");
}
#else
/** A process of that id that has not been reaped. */
inline bool processExists(int pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

inline bool stopProcess(int pid)
{
    return pid > 0 && ::kill(pid, SIGSTOP) == 0;
}

inline bool continueProcess(int pid)
{
    return pid > 0 && ::kill(pid, SIGCONT) == 0;
}
#endif
} // namespace test_support
