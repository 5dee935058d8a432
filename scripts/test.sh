#!/usr/bin/env bash
# Installs everything, builds, and runs every test. This is the README's test command and what
# CI runs, lane by lane: the Linux build and tests, the sanitizer lanes, the state-document fuzzer,
# the Windows x64 lane (MinGW-w64 cross build, tests under Wine), then the release downloads.
# At its end (also after a failure) it prints each lane's wall time, the slowest tests, the tests
# that passed only when run again, and the compiler cache's hit rate (scripts/test-summary.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/ccache-env.sh"

lane_log="$root/build-lanes.txt"
: >"$lane_log"
run_start=$SECONDS
command -v ccache >/dev/null 2>&1 && ccache --zero-stats >/dev/null 2>&1 || true

summary() {
    local rc=$?
    echo "total $((SECONDS - run_start)) s (exit $rc)" >>"$lane_log"
    "$root/scripts/test-summary.sh" "$root" || true
    exit $rc
}
trap summary EXIT

lane() { # <name> <command...>: runs a lane and records its wall time
    local name="$1" start=$SECONDS rc=0
    shift
    echo "== lane $name"
    "$@" || rc=$?
    echo "$name $((SECONDS - start)) s$([ $rc -eq 0 ] || echo " (failed, exit $rc)")" >>"$lane_log"
    return $rc
}

lane dependencies "$root/scripts/install-deps.sh"
lane linux-build "$root/scripts/build.sh" "$root/build"
# GUI tests open real windows: each case runs on a virtual display of its own, two at a time.
lane linux-tests "$root/scripts/test-linux.sh" "$root/build"

# The container's unit tests under AddressSanitizer + UndefinedBehaviorSanitizer and, for the
# threading tests, ThreadSanitizer; RealtimeSanitizer in the Release tree; each lane also shows its
# checker catching a planted fault.
lane asan "$root/scripts/sanitize.sh" asan
lane tsan "$root/scripts/sanitize.sh" tsan
lane rtsan "$root/scripts/sanitize.sh" rtsan

# State documents, damaged and hostile, fuzzed for a bounded time (clang, libFuzzer, ASan, UBSan).
lane fuzz "$root/scripts/fuzz.sh" "${PENDULUM_FUZZ_SECONDS:-60}"

# The Windows lane: PluginPendulum.dll, the fixtures and the tests, cross-built and run under Wine.
lane windows "$root/scripts/test-windows.sh"

# The release downloads as scripts/release.sh makes them: the Linux plugin from the Release tree
# the RealtimeSanitizer lane built, the Windows zip from the DLL the Windows lane just tested;
# unpacked and loaded by the raw hosts of the two test trees, their version names checked against
# the project's version.
lane release env PENDULUM_RELEASE_LINUX_BUILD="$root/build-release" PENDULUM_RELEASE_WINDOWS_BUILD="$root/build-win" \
    "$root/scripts/release.sh" --no-deps --out "$root/build/release"
lane release-check "$root/scripts/check-release.sh" "$root/build/release" "$root/build" "$root/build-win"
