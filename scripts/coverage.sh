#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the default test suite (with the fuzz replays) in the coverage build (Clang source-based coverage) and
# prints line, branch and region coverage for each library's src/ and include/, the shared include/ and tools/src.
# Writes the HTML report to build/coverage/html/index.html and the per-file table to build/coverage/files.txt.
# Fails when the build or the suite fails; the figures themselves never fail it.
# Usage: scripts/coverage.sh [ctest arguments, e.g. -L sockets]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
source scripts/quietOutput.sh
lumo_require build coverage

build=build/coverage
log=$build/test.log
profiles=$build/profiles
rm -rf "$profiles" "$build/html" "$log"
lumo_quiet "$log" cmake --preset coverage
lumo_quiet "$log" cmake --build --preset coverage
set +e
lumo_quiet "$log" ctest --preset coverage "$@"
suite=$?
set -e
lumo_test_summary "$build" "$log"

# Every instrumented program and library that the build tree makes now (a library of an earlier version left in
# the folder would bring old code); the installed copies the install tests make count through the build tree's
# originals, which hold the same code.
objects=()
while IFS= read -r file; do
    if [ ! -f "$build/$file" ] || [ -L "$build/$file" ]; then continue; fi
    readelf -S "$build/$file" 2>/dev/null | grep -q __llvm_covmap && objects+=(-object "$build/$file")
done < <(ninja -C "$build" -t targets all | sed -n 's/: .*//p' | grep -v '\.o$' | sort -u)
if [ ${#objects[@]} -eq 0 ] || ! compgen -G "$profiles/*.profraw" >/dev/null; then
    echo "coverage: no instrumented program or no profile was written" >&2
    exit 1
fi
llvm-profdata merge -sparse -o "$build/suite.profdata" "$profiles"/*.profraw
sources=(sockets ini args compression tools/src include)
filter=(-instr-profile "$build/suite.profdata" "${objects[@]:1}" -ignore-filename-regex='/tests?/|/fuzz/|/examples/')
llvm-cov report "${filter[@]}" "${sources[@]}" >"$build/files.txt"
llvm-cov show "${filter[@]}" -format=html -output-dir "$build/html" -show-branches=count "${sources[@]}" 2>>"$log"

# llvm-cov's per-file rows: file, regions, missed, %, functions, missed, %, lines, missed, %, branches, missed, %.
# Summed per part, where a part is the folder up to its src/ or include/.
awk -v root="$PWD/" '
    function pct(total, missed) { return total ? sprintf("%6.2f %%", 100 * (total - missed) / total) : "     - " }
    $1 ~ /^(\/|[a-z])/ && NF == 13 {
        file = $1
        sub("^" root, "", file)
        part = file
        if (match(part, /^([^\/]+\/)?(src|include)\//)) part = substr(part, 1, RLENGTH - 1); else next
        if (!(part in lines)) order[++parts] = part
        regions[part] += $2; regionsMissed[part] += $3
        lines[part] += $8; linesMissed[part] += $9
        branches[part] += $11; branchesMissed[part] += $12
    }
    END {
        printf "%-22s %10s %8s %10s %8s %10s %8s\n", "part", "lines", "of", "branches", "of", "regions", "of"
        n = 0
        for (i = 1; i <= parts; ++i) sorted[++n] = order[i]
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && sorted[j - 1] > sorted[j]; --j) {
            t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
        }
        for (i = 1; i <= n; ++i) {
            p = sorted[i]
            printf "%-22s %10s %8d %10s %8d %10s %8d\n", p, pct(lines[p], linesMissed[p]), lines[p],
                pct(branches[p], branchesMissed[p]), branches[p], pct(regions[p], regionsMissed[p]), regions[p]
        }
    }
' "$build/files.txt"
echo "coverage report: $build/html/index.html (per file: $build/files.txt)"
exit "$suite"
