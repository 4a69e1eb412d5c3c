#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Quiet output for the build scripts. Sourced: `lumo_quiet <log> <command...>` and `lumo_test_summary <build dir>`.

# Runs a command with its whole output appended to <log>. On a terminal one line shows the progress (the build's
# [n/N] count, then the tests'); elsewhere nothing is printed while it runs. When the command fails, the part of
# the log that explains it is printed: everything but the progress of steps that went well.
lumo_quiet() {
    local log=$1 rc
    shift
    mkdir -p "$(dirname "$log")"
    echo "\$ $*" >>"$log"
    if [ -t 1 ]; then
        set +e
        "$@" 2>&1 | tee -a "$log" | lumo_progress
        rc=${PIPESTATUS[0]}
        set -e
        printf '\r\033[K'
    else
        set +e
        "$@" >>"$log" 2>&1
        rc=$?
        set -e
    fi
    if [ "$rc" -ne 0 ]; then
        echo "failed ($rc): $*" >&2
        lumo_failure_part "$log" >&2
        echo "full log: $log" >&2
    fi
    return "$rc"
}

# Turns Ninja's "[n/N] ..." lines and CTest's "n/N Test #..." lines into one progress line.
lumo_progress() {
    local line
    while IFS= read -r line; do
        case "$line" in
        \[[0-9]*/[0-9]*\]*) printf '\r\033[Kbuilding %s' "${line%%]*}]" ;;
        *[0-9]/[0-9]*" Test "*) printf '\r\033[Ktesting %s' "$(echo "$line" | grep -o '^ *[0-9]*/[0-9]*')" ;;
        esac
    done
}

# The last command's output without the lines of build steps and tests that went well.
lumo_failure_part() {
    local log=$1 start
    start=$(grep -n '^\$ ' "$log" | tail -n 1 | cut -d: -f1)
    tail -n +"${start:-1}" "$log" |
        grep -v -E '^\[[0-9]+/[0-9]+\] |^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* (Passed|Skipped)' |
        tail -n 400
}

# Prints CTest's result line and, for every test that was skipped, its name and the reason it gave (GoogleTest's
# GTEST_SKIP message, or a "skipped: <reason>" line of a script test), from the build folder's LastTest.log.
lumo_test_summary() {
    local build=$1 log=$2
    grep -E 'tests passed|Total Test time' "$log" | tail -n 2
    local tests_log="$build/Testing/Temporary/LastTest.log"
    [ -f "$tests_log" ] || return 0
    awk '
        / Testing: / { name = $3; reason = ""; next_is_reason = 0; skipped = 0 }
        next_is_reason { reason = $0; next_is_reason = 0 }
        /: Skipped$/ { next_is_reason = 1 }
        /^skipped: / { reason = substr($0, 10) }
        /Skip regular expression found|Skip return code/ { skipped = 1 }
        / end time: / { if (skipped) printf "skipped: %s: %s\n", name, (reason == "" ? "(no reason given)" : reason) }
    ' "$tests_log" | sort
}
