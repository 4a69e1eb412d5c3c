# SPDX-License-Identifier: MIT
# Cross-compiles lumoUtils for 64-bit Windows with MinGW-w64 (posix thread model, so std::thread works) and runs
# the resulting programs under Wine, so CTest and gtest_discover_tests work unchanged.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link the compiler runtime statically: Wine would not find libstdc++/libwinpthread DLLs next to the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Debian 12 puts no wine64 on PATH.
find_program(LUMO_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT LUMO_WINE64)
    find_program(LUMO_WINE64 NAMES wine64 wine)
endif()
if(LUMO_WINE64)
    # Through a wrapper that starts Wine's background programs before the first test (see wineRun.sh), in a
    # prefix inside the build folder.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wineRun.sh ${LUMO_WINE64} ${CMAKE_BINARY_DIR}/wineprefix)
endif()
