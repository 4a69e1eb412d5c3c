#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a tracked C++ file is not formatted with the repository's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.hpp' | xargs -r clang-format --dry-run --Werror
echo "format check: all files formatted"
