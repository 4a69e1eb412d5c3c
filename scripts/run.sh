#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything, runs the examples, one per library, showing what each prints, then the main job: lumo demo.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
source scripts/quietOutput.sh
lumo_require build
log=build/default/run.log
rm -f "$log"
lumo_quiet "$log" cmake --preset default
lumo_quiet "$log" cmake --build --preset default
echo "examples built in build/default/examples"
# CTest knows each example's arguments and expected output; show what each one prints.
ctest --preset default -L example -V -j1 2>&1 | sed -n 's/^[0-9]*: //p' |
    grep -v -e '^Test command' -e '^Working Directory' -e '^Test timeout' -e '^Environment variables'
echo "all examples ran and printed what they should"
# The main job: every library at work in the lumo tool, on loopback, with nothing to set up.
build/default/tools/lumo demo
