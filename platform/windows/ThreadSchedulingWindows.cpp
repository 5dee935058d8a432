#include "platform/ThreadScheduling.h"
#include "platform/RealTimeService.h"

#include <windows.h>

namespace pendulum::platform
{
namespace
{
using SetCharacteristics = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);

/**
    Has the calling thread join the multimedia class scheduler's "Pro Audio" task, once per thread.
    The service's library is looked up when first needed (it is missing on some systems).
*/
bool joinProAudioTask() noexcept
{
    thread_local HANDLE task = nullptr;
    if (task != nullptr)
        return true;
    static const auto setCharacteristics = []() -> SetCharacteristics {
        const HMODULE library = LoadLibraryW(L"avrt.dll");
        if (library == nullptr)
            return nullptr;
        return reinterpret_cast<SetCharacteristics>(
            reinterpret_cast<void*>(GetProcAddress(library, "AvSetMmThreadCharacteristicsW")));
    }();
    if (setCharacteristics == nullptr)
        return false;
    DWORD taskIndex = 0;
    task = setCharacteristics(L"Pro Audio", &taskIndex);
    return task != nullptr;
}
} // namespace

ThreadScheduling currentThreadScheduling() noexcept
{
    ThreadScheduling scheduling;
    const int priority = GetThreadPriority(GetCurrentThread());
    if (priority == THREAD_PRIORITY_ERROR_RETURN)
        return scheduling;
    scheduling.priority = priority;
    scheduling.known = true;
    return scheduling;
}

bool applyThreadScheduling(const ThreadScheduling& scheduling) noexcept
{
    if (!scheduling.known)
        return false;
    // The class first: the task gives the thread its own boost, the priority is then set within
    // it. The answer is the priority's: the task is a help where the service runs.
    if (isRealTime(scheduling))
        joinProAudioTask();
    return SetThreadPriority(GetCurrentThread(), scheduling.priority) != 0;
}

std::int64_t currentThreadSystemId() noexcept
{
    return (std::int64_t) GetCurrentThreadId();
}

bool requestRealTimeFromService(std::int64_t, const ThreadScheduling&, std::string& why)
{
    why = "the system has no real-time service to ask";
    return false;
}

bool isRealTime(const ThreadScheduling& scheduling) noexcept
{
    return scheduling.known && scheduling.priority >= THREAD_PRIORITY_HIGHEST;
}

const char* realTimePriorityAdvice() noexcept
{
    return "check that the Multimedia Class Scheduler service runs, or turn off \"Run plugins in "
           "separate processes\"";
}
} // namespace pendulum::platform
