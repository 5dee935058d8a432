#include "platform/ModuleRegistry.h"

#include <dlfcn.h>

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
    std::map<std::string, void*> handles;
};

KeptModules& keptModules()
{
    static auto* kept = new KeptModules();
    return *kept;
}
} // namespace

void* keepModuleLoaded(const char* utf8Path) noexcept
{
    if (utf8Path == nullptr || *utf8Path == '\0')
        return nullptr;
    try
    {
        auto& kept = keptModules();
        const std::lock_guard<std::mutex> hold(kept.lock);
        const std::string path(utf8Path);
        if (const auto known = kept.handles.find(path); known != kept.handles.end())
            return known->second;
        // The flags the framework's own loader uses: one library, one set of symbols.
        void* handle = dlopen(utf8Path, RTLD_LOCAL | RTLD_NOW);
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
