#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs the examples, one per library, showing what each prints.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
lumo_require build
cmake --preset default >/dev/null
cmake --build --preset default
# CTest knows each example's arguments and expected output; show what each one prints.
ctest --preset default -L example -V -j1 2>&1 | sed -n 's/^[0-9]*: //p' | grep -v -e '^Test command' -e '^Working Directory' -e '^Test timeout'
echo "all examples ran and printed what they should"
