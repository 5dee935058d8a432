#include "platform/ModuleRegistry.h"

#include <windows.h>

#include <algorithm>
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
/**
    The path as LoadLibraryW is given it: a full path of MAX_PATH characters or more gets the
    extended-length prefix (with backslashes only, as the prefix requires), without which Windows
    refuses it unless long paths are enabled for the whole system. Shorter and relative paths are
    left as they are.
*/
std::wstring loadablePath(const std::wstring& path)
{
    if (path.size() < MAX_PATH || path.rfind(L"\\\\?\\", 0) == 0)
        return path;
    std::wstring backslashed = path;
    std::replace(backslashed.begin(), backslashed.end(), L'/', L'\\');
    if (backslashed.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + backslashed.substr(2);
    if (backslashed.size() > 2 && backslashed[1] == L':' && backslashed[2] == L'\\')
        return L"\\\\?\\" + backslashed;
    return path;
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
        HMODULE handle = LoadLibraryW(loadablePath(path).c_str());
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
