#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures, builds and tests with one preset (workflow): scripts/test.sh [default|asan|tsan|release].
# The default preset is RelWithDebInfo with warnings as errors. Prints progress on a terminal, then the test result
# and every skipped test with its reason; the whole output is kept in build/<preset>/test.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
source scripts/quietOutput.sh
preset=${1:-default}
if [ "$preset" = release ]; then
    lumo_require build bench
else
    lumo_require build
fi
log="build/$preset/test.log"
rm -f "$log"
lumo_quiet "$log" cmake --workflow --preset "$preset"
lumo_test_summary "build/$preset" "$log"
