#pragma once

#include <cstdlib>
#include <cstring>

namespace pendulum::test
{
/**
    The heavy cases (a hundred crash-and-restart cycles, thousands of switches or reloads) run at
    full size in the plain Linux lane. The sanitizer lanes and the Windows lane under Wine, where
    every step costs many times as much, set PENDULUM_TEST_SIZE=reduced and run a smaller count
    that still finds the fault each case is there for: a process, descriptor or block left behind
    per cycle shows after twenty cycles as surely as after a hundred.
*/
inline bool reducedTestSize()
{
    const char* size = std::getenv("PENDULUM_TEST_SIZE");
    return size != nullptr && std::strcmp(size, "reduced") == 0;
}

/** full in the plain lane, reduced where PENDULUM_TEST_SIZE=reduced. */
inline int heavyCount(int full, int reduced)
{
    return reducedTestSize() ? reduced : full;
}
} // namespace pendulum::test
