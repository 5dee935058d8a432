#pragma once

#include <signal.h>
#include <spawn.h>

namespace pendulum::platform::linux_spawn
{
/** Spawn attributes for a child that starts with no signal blocked and every signal at its
    default, whatever the host's threads had set. The caller destroys them after the spawn. */
inline void initWithDefaultSignals(posix_spawnattr_t& attributes) noexcept
{
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}
} // namespace pendulum::platform::linux_spawn
