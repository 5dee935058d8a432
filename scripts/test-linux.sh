#!/usr/bin/env bash
# The Linux lane: runs a built tree's tests through CTest, two at a time, each case on a virtual
# display of its own (windows of two tests on one display would take focus from each other). The
# cases that measure time run alone at the end (RUN_SERIAL, see cmake/PendulumTests.cmake).
#
#   scripts/test-linux.sh BUILD_DIR [extra ctest arguments...]
#
#   PENDULUM_CTEST_JOBS     tests at once (default: the number of cores, at least 2)
#   PENDULUM_CTEST_TIMEOUT  seconds a test may take when its own entry names none (default 300)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR [ctest arguments...]}" && pwd)"
shift

jobs="${PENDULUM_CTEST_JOBS:-$(nproc)}"
[ "$jobs" -ge 2 ] || jobs=2

# One Xvfb per parallel test. A display number is taken when its server starts: another run on
# the machine may hold the first free-looking one, so numbers are tried until a server stays up.
displays=()
servers=()
cleanup() {
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

start_display() {
    local n pid
    for n in $(seq 70 199); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        pid=$!
        for _ in $(seq 1 100); do
            if ! kill -0 "$pid" 2>/dev/null; then break; fi
            if xdpyinfo -display ":$n" >/dev/null 2>&1; then
                displays+=("$n")
                servers+=("$pid")
                return 0
            fi
            sleep 0.1
        done
        kill "$pid" 2>/dev/null || true
    done
    echo "no virtual display could be started" >&2
    return 1
}
for _ in $(seq 1 "$jobs"); do start_display; done

# Each test program takes a free display of these by a lock in this folder (tests/common/TestDisplayPool.cpp).
locks="$build/display-locks"
rm -rf "$locks" && mkdir -p "$locks"
export PENDULUM_TEST_DISPLAYS="${displays[*]}" PENDULUM_TEST_DISPLAY_LOCKS="$locks"

# Entries that are not test programs (the scripted checks) use the first display.
export DISPLAY=":${displays[0]}"
echo "== [linux] $jobs tests at once on displays ${displays[*]/#/:}"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" \
      --timeout "${PENDULUM_CTEST_TIMEOUT:-300}" "$@"
