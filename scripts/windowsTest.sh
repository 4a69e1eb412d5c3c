#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds libraries, tests and examples for Windows with MinGW-w64 and runs the test suite under Wine.
# Wine's prefix lives in build/windows/wineprefix; its menu builder is off (it would write desktop menus into the
# home folder), and the server folder Wine makes in the temporary folder is removed at the end. Output as in
# scripts/test.sh; the whole of it is kept in build/windows/test.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
source scripts/quietOutput.sh
lumo_require build windows

wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
# The same settings as the windows test preset, for the programs the build runs to list their tests.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
export WINEPREFIX="$PWD/build/windows/wineprefix"
mkdir -p "$WINEPREFIX"

# Wine names its server folder (socket and lock) in the file "wineserver" of the prefix; it lies in the temporary
# folder, outside the clone, so it goes when this prefix's server has stopped. Only this prefix's server is stopped.
stop_wine() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    local name
    name=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
    case "$name" in
    wine-?*) rm -rf "${TMPDIR:-/tmp}/$name" ;;
    esac
}

# One persistent wineserver for the whole run (the build runs the test programs too, to list their tests):
# without it every program waits seconds for Wine's helpers.
"$wineserver" -p || true # already running for this prefix (an earlier run that was cut short)
trap stop_wine EXIT
log=build/windows/test.log
rm -f "$log"
lumo_quiet "$log" cmake --workflow --preset windows
lumo_test_summary build/windows "$log"
