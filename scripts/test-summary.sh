#!/usr/bin/env bash
# Where the test command's time went: each lane's wall time (build-lanes.txt, written by
# scripts/test.sh), the 20 slowest tests by CTest's cost data of every tree, the tests that passed
# only when run again, and the compiler cache's hit rate since the run began.
#
#   scripts/test-summary.sh [CHECKOUT]
set -uo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
trees=(build build-release build-win)

echo
echo "== summary: lanes (wall time)"
[ -f "$root/build-lanes.txt" ] && sed 's/^/   /' "$root/build-lanes.txt"

echo "== summary: the 20 slowest tests (seconds, CTest's cost data; a Windows entry is a shard)"
for tree in "${trees[@]}"; do
    data="$root/$tree/Testing/Temporary/CTestCostData.txt"
    [ -f "$data" ] || continue
    # "<name> <runs> <average seconds>" lines, up to the "---" that starts the failed list.
    awk -v tree="$tree" '/^---/{exit} NF==3{printf "%10.1f  %s  (%s)\n", $3, $1, tree}' "$data"
done | sort -rn | head -n 20

echo "== summary: tests that did not pass at first and passed when run alone"
found=0
for tree in "${trees[@]}"; do
    for log in "$root/$tree"/Testing/Temporary/LastTest*.log; do
        [ -f "$log" ] || continue
        if grep -h "PENDULUM-RERUN-PASSED" "$log" | sort -u | sed "s/^/   ($tree) /" | grep .; then found=1; fi
    done
done
# Entries CTest ran again (--repeat until-pass) that passed the second time.
for tree in "${trees[@]}"; do
    out="$root/$tree/ctest-output.log"
    [ -f "$out" ] || continue
    if awk -v tree="$tree" '
        match($0, /Test +#[0-9]+: [^ ]+/) {
            name = substr($0, RSTART, RLENGTH); sub(/Test +#[0-9]+: /, "", name)
            if ($0 ~ /Passed/) { if (name in failed) { printf "   (%s) %s passed when CTest ran it again\n", tree, name; shown = 1 } }
            else if ($0 ~ /\*\*\*|Failed|Timeout|Exception/) failed[name] = 1
        }
        END { exit shown ? 0 : 1 }' "$out"; then found=1; fi
done
[ $found -eq 1 ] || echo "   none"

echo "== summary: test cases run (GoogleTest cases of the sharded programs counted one by one)"
for tree in "${trees[@]}"; do
    log="$root/$tree/Testing/Temporary/LastTest.log"
    [ -f "$log" ] || continue
    entries="$(grep -c '^[0-9]*/[0-9]* Testing: ' "$log" || true)"
    # Each case once, however often a failed shard or CTest's repeat ran it again.
    cases="$(grep -ohE '\[ RUN      \] [^ ]+' "$log" | sort -u | wc -l)"
    if grep -q '\.shard-[0-9]*-of-' "$log"; then
        echo "   $tree: $entries CTest entries, $cases distinct GoogleTest cases in their shards"
    else
        echo "   $tree: $entries CTest entries"
    fi
done

echo "== summary: compiler cache"
if command -v ccache >/dev/null 2>&1; then
    ccache --print-stats 2>/dev/null | awk -F'\t' '
        $1=="direct_cache_hit"||$1=="preprocessed_cache_hit"{hit+=$2}
        $1=="cache_miss"{miss+=$2}
        END{total=hit+miss; if(total>0) printf "   %d hits, %d misses: %.0f %% hit rate\n", hit, miss, 100*hit/total; else print "   no compiles"}'
else
    echo "   ccache not installed"
fi
