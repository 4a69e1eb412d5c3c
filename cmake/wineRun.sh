#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one Windows program under Wine, for CTest and for the test discovery of the build:
#   wineRun.sh <wine64> <default prefix> <program> [arguments...]
# Wine's background programs (services.exe and the drivers it runs) are started by the first program of a prefix
# and keep that program's standard output and error open for as long as they live. Started by a test, they hold
# CTest's pipes, and CTest waits for the end of those until the test's time-out, long after the test has passed.
# So they are started here first, once per prefix, with their outputs on /dev/null; the program then runs with the
# real outputs. The prefix is the build folder's unless WINEPREFIX says otherwise; Wine's menu builder is off, so
# nothing is written into the home folder.
set -u
wine=$1
export WINEPREFIX=${WINEPREFIX:-$2}
shift 2
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}
mkdir -p "$WINEPREFIX"

# Whether services.exe of this prefix runs. Reads /proc with shell built-ins only (no pgrep, which a minimal system
# lacks, and no program started per process).
services_running() {
    local dir name
    for dir in /proc/[0-9]*; do
        read -r name 2>/dev/null <"$dir/comm" || continue
        [ "$name" = services.exe ] || continue
        tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}

if ! services_running; then
    # One starter at a time; the others wait here until the background programs run. The lock's descriptor is
    # closed for Wine, or the background programs would inherit it and hold the lock for as long as they live.
    exec 9>"$WINEPREFIX/.lumoStart.lock"
    flock 9
    services_running || "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&-
    exec 9>&-
fi
exec "$wine" "$@"
