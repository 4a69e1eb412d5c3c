#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds libraries, tests and examples for Windows with MinGW-w64 and runs the test suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
lumo_require build windows

wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/windows/wineprefix"
mkdir -p "$WINEPREFIX"

# One persistent wineserver for the whole run (the build runs the test programs too, to list their tests):
# without it every program waits seconds for Wine's helpers. Only this prefix's server is stopped at the end.
"$wineserver" -p
trap '"$wineserver" -k || true' EXIT
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true

cmake --preset windows
cmake --build --preset windows
ctest --preset windows
