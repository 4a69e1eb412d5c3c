#!/usr/bin/env bash
# Builds everything and runs the examples, one per library, showing what each prints.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
lumo_require build
cmake --preset default >/dev/null
cmake --build --preset default
for example in build/default/examples/*_example; do
    [ -x "$example" ] || continue
    echo "== $(basename "$example")"
    (cd build/default/examples && "./$(basename "$example")")
done
