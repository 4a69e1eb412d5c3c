#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Mutation run: applies each mutant of tests/mutants.txt (the format is described at its top) to a scratch copy of
# this tree, one at a time, builds it and runs the CTest label the mutant names. A mutant whose tests fail (or time
# out, and do so again when rerun) is killed; one whose tests pass survived; one that does not build, or whose text is not found exactly once,
# is invalid and counts for nothing. Prints one line per mutant and killed/valid per label.
#   scripts/mutate.sh [name regex] [--list <file>]
# The scratch copy and its builds live in build/mutate/ and are reused (incrementally) by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
lumo_require build

filter=.
list=tests/mutants.txt
while [ $# -gt 0 ]; do
    case "$1" in
    --list)
        list=$2
        shift 2
        ;;
    *)
        filter=$1
        shift
        ;;
    esac
done

root=$PWD
work=$root/build/mutate
scratch=$work/src
jobs=${LUMO_MUTATE_JOBS:-6}
mkdir -p "$scratch"

# The tree as it is now, committed or not, with modification times kept where nothing changed, so that the
# scratch builds stay incremental from one run to the next.
sync_scratch() {
    local file
    git ls-files -co --exclude-standard | while IFS= read -r file; do
        [ -f "$file" ] || continue
        if ! cmp -s "$file" "$scratch/$file"; then
            mkdir -p "$scratch/$(dirname "$file")"
            cp -p "$file" "$scratch/$file"
        fi
    done
}

# configure_build <preset>: a build of the scratch copy with the preset's sanitizers, warnings not as errors (a
# mutant that only draws a warning is still a fault to catch).
configure_build() {
    local preset=$1 dir=$work/build-$1 sanitize=""
    case "$preset" in
    default) ;;
    tsan) sanitize=thread ;;
    asan) sanitize="address;undefined" ;;
    *)
        echo "unknown preset $preset" >&2
        return 1
        ;;
    esac
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$scratch" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_BUILD_TESTS=ON \
            -DLUMO_BUILD_EXAMPLES=OFF -DLUMO_WARNINGS_AS_ERRORS=OFF "-DLUMO_SANITIZE=$sanitize" >"$work/configure-$preset.log" 2>&1
    fi
}

# apply <file> <original> <replacement>: replaces the one occurrence of <original>; fails unless there is exactly one.
apply() {
    ORIGINAL=$2 REPLACEMENT=$3 perl -0777 -i -pe '
        my ($from, $to) = ($ENV{ORIGINAL}, $ENV{REPLACEMENT});
        my $count = () = /\Q$from\E/g;
        die "found $count times\n" unless $count == 1;
        s/\Q$from\E/$to/;
    ' "$scratch/$1"
}

declare -A killed valid
survivors=()
run_mutant() {
    local name=$1 file=$2 label=$3 tests=$4 preset=$5 original=$6 replacement=$7 equivalent=$8
    [[ "$name" =~ $filter ]] || return 0
    if [ -n "$equivalent" ]; then
        printf '%-10s %-44s %s\n' equivalent "$name" "$equivalent"
        return 0
    fi
    local dir=$work/build-$preset log=$work/logs/$name.log backup
    mkdir -p "$work/logs"
    backup=$(mktemp)
    cp -p "$scratch/$file" "$backup"
    if ! apply "$file" "$original" "$replacement" 2>"$log"; then
        printf '%-10s %-44s %s: %s\n' invalid "$name" "$file" "$(cat "$log")"
        cp -p "$backup" "$scratch/$file"
        rm -f "$backup"
        return 0
    fi
    configure_build "$preset"
    local outcome flaky=""
    if ! cmake --build "$dir" -j "$jobs" >>"$log" 2>&1; then
        outcome=invalid
    else
        local args=(--test-dir "$dir" -j "$jobs" -L "$label" --stop-on-failure --no-tests=error)
        [ -n "$tests" ] && args+=(-R "$tests")
        # A failure must repeat: a test that only timed out on a busy machine has not caught the mutant. Since the
        # run stops at the first failure, a failure that does not repeat means the label is run once more.
        outcome=survived
        for _ in 1 2; do
            if ctest "${args[@]}" >>"$log" 2>&1; then break; fi
            if ! ctest --test-dir "$dir" --rerun-failed -j "$jobs" >>"$log" 2>&1; then
                outcome=killed
                break
            fi
            echo "(the failure did not repeat)" >>"$log"
            flaky="a failure that did not repeat"
        done
    fi
    # Back to the original, with its old time, so the next build recompiles it.
    cp "$backup" "$scratch/$file"
    touch "$scratch/$file"
    rm -f "$backup"
    local detail=$flaky
    case "$outcome" in
    killed) detail=$(grep -m 1 -oE 'Test +#[0-9]+: [^ ]+ [.]*[A-Za-z ]*\*\*\*(Failed|Timeout|Exception)' "$log" | tr -s '.' || true) ;;
    invalid) detail="does not build" ;;
    esac
    [ "$outcome" = invalid ] || valid[$label]=$((${valid[$label]:-0} + 1))
    [ "$outcome" = killed ] && killed[$label]=$((${killed[$label]:-0} + 1))
    [ "$outcome" = survived ] && survivors+=("$name")
    printf '%-10s %-44s %s\n' "$outcome" "$name" "$detail"
}

sync_scratch
name="" file="" label="" tests="" preset=default original="" replacement="" equivalent="" in_mutant=no
have_from=no have_to=no
flush() {
    if [ "$in_mutant" = yes ]; then
        run_mutant "$name" "$file" "$label" "$tests" "$preset" "$original" "$replacement" "$equivalent"
    fi
    name="" file="" label="" tests="" preset=default original="" replacement="" equivalent="" in_mutant=no
    have_from=no have_to=no
}
# The whole list is read first: the builds and tests run meanwhile must not share a descriptor with it.
mapfile -t lines <"$list"
for line in "${lines[@]}"; do
    case "$line" in
    "#"* | "" | "mutant "* | "  file "* | "  label "* | "  tests "* | "  preset "* | "  equivalent "* | "  - "* | "  -" | \
        "  + "* | "  +") ;;
    *)
        echo "$list: cannot read: $line" >&2
        exit 2
        ;;
    esac
done
for line in "${lines[@]}"; do
    case "$line" in
    "#"* | "") continue ;;
    "mutant "*)
        flush
        name=${line#mutant }
        name=${name%%:*}
        in_mutant=yes
        ;;
    "  file "*) file=${line#  file } ;;
    "  label "*) label=${line#  label } ;;
    "  tests "*) tests=${line#  tests } ;;
    "  preset "*) preset=${line#  preset } ;;
    "  equivalent "*) equivalent=${line#  equivalent } ;;
    "  - "* | "  -")
        [ "$have_from" = yes ] && original+=$'\n'
        [ "$line" = "  -" ] || original+=${line#  - }
        have_from=yes
        ;;
    "  + "* | "  +")
        [ "$have_to" = yes ] && replacement+=$'\n'
        [ "$line" = "  +" ] || replacement+=${line#  + }
        have_to=yes
        ;;
    *)
        echo "$list: cannot read: $line" >&2
        exit 2
        ;;
    esac
done
flush

echo "--- killed / valid per label"
total_killed=0 total_valid=0
for label in $(printf '%s\n' "${!valid[@]}" | sort); do
    printf '%-12s %3d / %-3d\n' "$label" "${killed[$label]:-0}" "${valid[$label]}"
    total_killed=$((total_killed + ${killed[$label]:-0}))
    total_valid=$((total_valid + ${valid[$label]}))
done
printf '%-12s %3d / %-3d\n' all "$total_killed" "$total_valid"
[ ${#survivors[@]} -eq 0 ] || echo "survived: ${survivors[*]}"
