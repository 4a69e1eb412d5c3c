#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes sure the tools a build needs are present. Sourced by the other scripts: `lumo_require <set>...`
# Sets: build (cmake, g++, Ninja, GoogleTest, pkg-config, binutils, libsodium for the tool, groff for its man
# page test), bench (Google Benchmark and the benchmarks' peers zlib, inih and SimpleIni), windows (MinGW-w64, Wine, the GoogleTest
# sources), format (clang-format), fuzz (Clang with its libFuzzer and sanitizer runtimes), coverage (Clang and
# LLVM's llvm-profdata and llvm-cov), abi (libabigail's abidw and abidiff), transfer (socat and nc, the peers of
# scripts/transferSpeed.sh).
# A tool counts as present when it is found (a program on PATH, a CMake package under the usual prefixes or
# CMAKE_PREFIX_PATH, a file), however it was installed; only what is not found is a missing Debian package. As
# root, missing packages are installed with apt-get; otherwise the exact apt-get line is printed.

# "<Debian package> <how to find it without dpkg>" per line; the second word is cmd:<program>, cmake:<package>,
# file:<path> or glob:<pattern>.
lumo_packages_for() {
    case "$1" in
    build) printf '%s\n' "cmake cmd:cmake" "g++ cmd:g++" "ninja-build cmd:ninja" "libgtest-dev cmake:GTest" \
        "pkg-config cmd:pkg-config" "binutils cmd:readelf" "libsodium-dev file:/usr/include/sodium.h" \
        "groff-base cmd:groff" ;;
    bench) printf '%s\n' "libbenchmark-dev cmake:benchmark" "zlib1g-dev file:/usr/include/zlib.h" \
        "libinih-dev file:/usr/include/ini.h" "libsimpleini-dev file:/usr/include/SimpleIni.h" ;;
    windows) printf '%s\n' "g++-mingw-w64-x86-64-posix cmd:x86_64-w64-mingw32-g++-posix" \
        "wine64 file:/usr/lib/wine/wine64" "googletest file:/usr/src/googletest/CMakeLists.txt" ;;
    format) printf '%s\n' "clang-format cmd:clang-format" ;;
    coverage) printf '%s\n' "clang cmd:clang++" "llvm cmd:llvm-cov" "llvm cmd:llvm-profdata" ;;
    abi) printf '%s\n' "abigail-tools cmd:abidiff" "abigail-tools cmd:abidw" ;;
    transfer) printf '%s\n' "socat cmd:socat" "netcat-openbsd cmd:nc" "util-linux cmd:taskset" ;;
    fuzz) printf '%s\n' "clang cmd:clang++" \
        "libclang-rt-14-dev glob:/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" ;;
    esac
}

# Succeeds when a CMake package configuration file <name>Config.cmake or <name>-config.cmake is found where
# find_package looks for it.
lumo_has_cmake_package() {
    local name=$1 prefix
    local prefixes=(/usr/local /usr /opt)
    IFS=: read -r -a extra <<<"${CMAKE_PREFIX_PATH:-}"
    for prefix in "${extra[@]}" "${prefixes[@]}"; do
        [ -d "$prefix" ] || continue
        find "$prefix" -maxdepth 5 \( -iname "${name}Config.cmake" -o -iname "${name}-config.cmake" \) \
            -path '*cmake*' -print -quit 2>/dev/null | grep -q . && return 0
    done
    return 1
}

lumo_has() {
    local how=$1
    case "$how" in
    cmd:*) command -v "${how#cmd:}" >/dev/null ;;
    cmake:*) lumo_has_cmake_package "${how#cmake:}" ;;
    file:*) [ -e "${how#file:}" ] ;;
    glob:*) compgen -G "${how#glob:}" >/dev/null ;;
    *) return 1 ;;
    esac
}

lumo_require() {
    local missing=() set pkg how
    for set in "$@"; do
        while read -r pkg how; do
            [ -n "$pkg" ] || continue
            lumo_has "$how" && continue
            dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" && continue
            missing+=("$pkg")
        done < <(lumo_packages_for "$set")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local line="apt-get install -y --no-install-recommends ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "lumoUtils needs tools that were not found: ${missing[*]}. On Debian, run as root:" >&2
        echo "  apt-get update && $line" >&2
        echo "(installed elsewhere? put the programs on PATH and the CMake packages on CMAKE_PREFIX_PATH)" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
        { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
}

# Parallel builds by default, Ninja when it is there, for scripts that configure without one of the Ninja presets.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
    export CMAKE_GENERATOR=Ninja
fi
