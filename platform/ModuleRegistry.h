#pragma once

#include <cstddef>

// Plugin libraries loaded into this process stay loaded until the process ends, as DAWs keep
// them: many plugins (those built on a GUI toolkit that registers its types once per process, or
// with static state of their own) do not survive being unloaded and loaded again. Their instances
// still come and go with their proper open and close calls; only the library stays.

namespace pendulum::platform
{
/**
    Loads the library at the path (UTF-8; a full path) once more and never unloads that
    reference, so that the library stays in the process whatever else loads and unloads it. The
    same path asked again returns the same handle without loading anything. Null when the file
    cannot be loaded as a library (it is then not remembered, and asked again next time).

    Any thread (a lock of its own, held while the library loads: its static constructors run
    then, as they would at the first load anyway). Never the audio thread.
*/
void* keepModuleLoaded(const char* utf8Path) noexcept;

/** How many libraries this process keeps loaded. Any thread. */
std::size_t keptModuleCount() noexcept;
} // namespace pendulum::platform
