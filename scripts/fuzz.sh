#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with Clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each for a
# bounded time, starting from a copy of its committed seed corpus and its regression inputs.
# A finding fails the run and prints the input in hex; keep it under fuzz/regressions/<target>/.
# Usage: scripts/fuzz.sh [seconds per target, default 30] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
lumo_require build fuzz

seconds=${1:-30}
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in fuzz/corpus/*/; do targets+=("$(basename "$source")"); done
fi

work=build/fuzz/runs
status=0
for target in "${targets[@]}"; do
    program=build/fuzz/fuzz/fuzz_$target
    [ -x "$program" ] || { echo "$target: not built"; status=1; continue; }
    rm -rf "$work/$target"
    mkdir -p "$work/$target/corpus" "$work/$target/findings"
    cp fuzz/corpus/"$target"/* "$work/$target/corpus/" 2>/dev/null || true
    cp fuzz/regressions/"$target"/* "$work/$target/corpus/" 2>/dev/null || true
    set +e
    "$program" "$work/$target/corpus" -max_total_time="$seconds" -timeout=20 -malloc_limit_mb=1024 \
        -print_final_stats=1 -artifact_prefix="$work/$target/findings/" >"$work/$target/log" 2>&1
    rc=$?
    set -e
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$target/log" | grep -o '[0-9]*$' || echo "?")
    echo "$target: $runs executions in ${seconds} s, exit $rc"
    if [ "$rc" -ne 0 ]; then
        status=1
        grep -E "fuzz check failed|ERROR:|SUMMARY:" "$work/$target/log" | head -5 || true
        for finding in "$work/$target"/findings/*; do
            [ -f "$finding" ] || continue
            echo "input $finding ($(wc -c <"$finding") bytes), in hex:"
            od -An -tx1 -v "$finding" | head -64
        done
        tail -n 30 "$work/$target/log"
    fi
done
exit $status
