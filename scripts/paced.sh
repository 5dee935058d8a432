#!/usr/bin/env bash
# The paced real-time tests (docs/realtime-budget.md) as a measurement: blocks at the block period
# while a helper fails. Their verdict (the waits for helpers and the output, not the wall clock) is
# part of the test command; this shows, case by case, how many callbacks went over the budget on the
# wall clock on this machine as it is now. In the Debug tree (build/) and in the Release tree the
# benchmarks share (build-release/); only their executable, the helpers and the fixtures are built.
# PENDULUM_PACED_DETAIL=1 prints every callback (its duration, its waits and looks, its output).
#
#   scripts/paced.sh [debug|release|all]      (default all)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/ccache-env.sh"
which="${1:-all}"

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
display=(xvfb-run -a -s "-screen 0 1280x1024x24")
[ -n "${DISPLAY:-}" ] && display=()

run_tree() { # <name> <dir> <build type> [extra cmake arguments...]
    local name="$1" dir="$2" type="$3"
    shift 3
    local start=$SECONDS
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" "$@" >/dev/null
    if ! cmake --build "$dir" --target paced_realtime_tests -j"$(nproc)" >"$dir/paced-build.log" 2>&1; then
        grep -E -A8 "error|FAILED" "$dir/paced-build.log" | head -n 80
        exit 1
    fi
    grep -E "warning:" "$dir/paced-build.log" || true
    "${display[@]}" "$dir/tests/unit/paced_realtime_tests" --gtest_brief=1 >"$dir/paced-tests.log" 2>&1 ||
        { tail -n 80 "$dir/paced-tests.log"; echo "== [$name] paced tests failed; full log: $dir/paced-tests.log"; exit 1; }
    grep -E "wall clock:" "$dir/paced-tests.log" | sed -E "s/^ +//; s/^/== [$name] /"
    grep -oE "\[  PASSED  \].*" "$dir/paced-tests.log" | sed "s/^/== [$name] /"
    echo "== [$name] build and paced tests: $((SECONDS - start)) s"
}

if [ "$which" = debug ] || [ "$which" = all ]; then
    run_tree debug "$root/build" Debug
fi
if [ "$which" = release ] || [ "$which" = all ]; then
    mkdir -p "$root/build-release"
    run_tree release "$root/build-release" Release -DPENDULUM_BUILD_TESTS=ON
fi
