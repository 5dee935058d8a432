#include "platform/ModuleRegistry.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

namespace pendulum::platform
{
namespace
{
// Never destroyed: the handles live as long as the process, and so does their record (a
// destructor at exit would run after plugins' own static destructors in an unknown order).
struct KeptModules
{
    std::mutex lock;
    std::map<std::wstring, HMODULE> handles;
};

KeptModules& keptModules()
{
    static auto* kept = new KeptModules();
    return *kept;
}

std::wstring wideOf(const char* utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (length <= 1)
        return {};
    std::wstring wide((size_t) length, L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), length) != length)
        return {};
    wide.resize((size_t) length - 1);
    return wide;
}
} // namespace

void* keepModuleLoaded(const char* utf8Path) noexcept
{
    if (utf8Path == nullptr || *utf8Path == '\0')
        return nullptr;
    try
    {
        const auto path = wideOf(utf8Path);
        if (path.empty())
            return nullptr;
        auto& kept = keptModules();
        const std::lock_guard<std::mutex> hold(kept.lock);
        if (const auto known = kept.handles.find(path); known != kept.handles.end())
            return known->second;
        // A wide path: plugin folders with any characters, and long ones.
        HMODULE handle = LoadLibraryW(path.c_str());
        if (handle == nullptr)
            return nullptr;
        kept.handles.emplace(path, handle);
        return handle;
    }
    catch (...)
    {
        return nullptr;
    }
}

std::size_t keptModuleCount() noexcept
{
    auto& kept = keptModules();
    const std::lock_guard<std::mutex> hold(kept.lock);
    return kept.handles.size();
}
} // namespace pendulum::platform
