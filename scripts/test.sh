#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything (RelWithDebInfo, warnings as errors) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
lumo_require build
cmake --workflow --preset default
