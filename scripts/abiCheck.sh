#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the ABI of each shared library, as built from this tree, with the dumps of the last release kept in
# abi/<version>/ (the newest version there), and lists every change abidiff finds. Fails when a library changed
# its ABI incompatibly (something removed or changed) but kept the soname of that release, or when a library of
# that release is missing. Added functions and variables are compatible and only listed.
#   scripts/abiCheck.sh                  # the check (the CI leg)
#   scripts/abiCheck.sh --keep [commit]  # at a release: write abi/<version>/ from this tree or from a commit
# Instantiations of standard library templates that the libraries happen to export are left out (abi/std.supp):
# every program compiles its own copies of those.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
lumo_require build abi

work=build/abi
suppressions=abi/std.supp

# build_libraries <source folder> <build folder>: the shared libraries alone, with debug information, in a fresh
# folder (so no library of an earlier version is left in it).
build_libraries() {
    rm -rf "$2"
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_BUILD_TESTS=OFF \
        -DLUMO_BUILD_EXAMPLES=OFF -DLUMO_BUILD_TOOLS=OFF -DLUMO_INSTALL=OFF >/dev/null
    cmake --build "$2" >/dev/null
}

# The real files of the built libraries (not their soname links), one per line.
built_libraries() {
    find "$1" -type f -name 'liblumo_*.so.*' | sort
}

# lumo_<component> from liblumo_<component>.so.<version>
library_name() {
    local base
    base=$(basename "$1")
    base=${base#lib}
    echo "${base%%.so*}"
}

soname_of_library() {
    readelf -d "$1" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p'
}

soname_of_dump() {
    head -n 1 "$1" | sed -n "s/.* soname='\([^']*\)'.*/\1/p"
}

keep() {
    local commit=${1:-} source=. build=$work/current version
    if [ -n "$commit" ]; then
        source=$work/source-$commit
        build=$work/build-$commit
        rm -rf "$source"
        mkdir -p "$source"
        git archive "$commit" | tar -x -C "$source"
    fi
    build_libraries "$source" "$build"
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    mkdir -p "abi/$version"
    local root dump
    root=$(cd "$source" && pwd)
    while IFS= read -r library; do
        dump="abi/$version/$(library_name "$library").abi"
        abidw --no-corpus-path --no-show-locs --out-file "$dump" "$library"
        # Source file names relative to the tree, so a dump does not depend on where it was made.
        sed -i -e "s| path='$root/| path='|g" -e "s| comp-dir-path='[^']*'||g" "$dump"
        echo "kept abi/$version/$(library_name "$library").abi ($(soname_of_library "$library"))"
    done < <(built_libraries "$build")
}

check() {
    local release dump name library status=0 rc old new summary sonames breaking
    release=$(find abi -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort -V | tail -n 1)
    [ -n "$release" ] || { echo "abi: no release dumps under abi/" >&2; exit 1; }
    build_libraries . "$work/current"
    for dump in "abi/$release"/*.abi; do
        name=$(basename "$dump" .abi)
        library=$(built_libraries "$work/current" | grep "/lib$name\.so\." || true)
        if [ -z "$library" ]; then
            echo "$name: FAILED: the library of release $release is no longer built"
            status=1
            continue
        fi
        old=$(soname_of_dump "$dump")
        new=$(soname_of_library "$library")
        set +e
        abidiff --no-show-locs --suppressions "$suppressions" "$dump" "$library" >"$work/$name.diff" 2>&1
        rc=$?
        set -e
        if [ $((rc & 3)) -ne 0 ]; then
            cat "$work/$name.diff"
            echo "$name: FAILED: abidiff could not compare (exit $rc)"
            status=1
            continue
        fi
        summary=$(grep -E 'changes summary:' "$work/$name.diff" | tr '\n' ' ' || true)
        sonames="soname $new"
        [ "$old" = "$new" ] || sonames="soname $old -> $new"
        # abidiff counts a new soname as an incompatible change of its own; only the summary tells what else changed.
        breaking=no
        if grep -qE '[1-9][0-9]* (Removed|Changed)' <<<"$summary" || { [ $((rc & 8)) -ne 0 ] && [ "$old" = "$new" ]; }; then
            breaking=yes
        fi
        if [ "$breaking" = no ] && ! grep -qE '[1-9][0-9]* Added' <<<"$summary"; then
            echo "$name: no ABI change since $release ($sonames)"
        elif [ "$breaking" = no ]; then
            echo "$name: compatible additions since $release ($sonames): $summary"
        elif [ "$old" = "$new" ]; then
            echo "$name: FAILED: incompatible ABI change since $release, but the soname is still $new: $summary"
            status=1
        else
            echo "$name: incompatible ABI change since $release ($sonames): $summary"
        fi
        sed 's/^/    /' "$work/$name.diff"
    done
    while IFS= read -r library; do
        name=$(library_name "$library")
        [ -f "abi/$release/$name.abi" ] || echo "$name: new library since $release ($(soname_of_library "$library"))"
    done < <(built_libraries "$work/current")
    return $status
}

mkdir -p "$work"
case "${1:-}" in
--keep) keep "${2:-}" ;;
"") check ;;
*)
    echo "usage: scripts/abiCheck.sh [--keep [commit]]" >&2
    exit 2
    ;;
esac
