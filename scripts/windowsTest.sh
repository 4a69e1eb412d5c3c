#!/usr/bin/env bash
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

cmake --preset windows
cmake --build --preset windows

# One persistent wineserver for the whole run: without it every test program waits seconds for Wine's helpers.
"$wineserver" -p
trap '"$wineserver" -k || true' EXIT
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
ctest --preset windows
