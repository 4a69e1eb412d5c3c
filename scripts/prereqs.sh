#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes sure the tools a build needs are present. Sourced by the other scripts: `lumo_require <set>...`
# Sets: build (cmake, g++, GoogleTest, Google Benchmark), windows (MinGW-w64 and Wine), format (clang-format),
# fuzz (Clang with its libFuzzer and sanitizer runtimes).
# As root, missing Debian packages are installed with apt-get; otherwise the exact apt-get line is printed.

lumo_packages_for() {
    case "$1" in
    build) echo "cmake g++ make libgtest-dev libbenchmark-dev pkg-config binutils" ;;
    windows) echo "g++-mingw-w64-x86-64-posix wine64 googletest" ;;
    format) echo "clang-format" ;;
    fuzz) echo "clang libclang-rt-14-dev" ;;
    esac
}

lumo_require() {
    local missing=() pkg
    for set in "$@"; do
        for pkg in $(lumo_packages_for "$set"); do
            dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
        done
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local line="apt-get install -y --no-install-recommends ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "lumoUtils needs packages that are not installed. Run, as root:" >&2
        echo "  apt-get update && $line" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
        { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
}

# Parallel builds and tests by default, Ninja when it is there.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
    export CMAKE_GENERATOR=Ninja
fi
