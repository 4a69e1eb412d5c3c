# SPDX-License-Identifier: MIT
# Helpers every lumoUtils folder uses to declare its library, tests, examples and benchmarks.
include_guard(GLOBAL)
set(LUMO_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Warnings for our own targets only; linked PRIVATE so users never inherit them.
add_library(lumo_warnings INTERFACE)
if(MSVC)
    target_compile_options(lumo_warnings INTERFACE /W4 $<$<BOOL:${LUMO_WARNINGS_AS_ERRORS}>:/WX>)
else()
    target_compile_options(lumo_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
        $<$<BOOL:${LUMO_WARNINGS_AS_ERRORS}>:-Werror>)
endif()

# Sanitizer flags (LUMO_SANITIZE). Every library carries them as a usage requirement of the build tree, so a
# program that links a lumo library, ours or a parent project's, is built and linked with the same sanitizers and
# gets the sanitizer runtime first, as it must. A parent's program that links no lumo library can link
# lumoUtils::sanitizers itself. Installed packages never carry them.
add_library(lumo_sanitizers INTERFACE)
add_library(lumoUtils::sanitizers ALIAS lumo_sanitizers)
if(LUMO_SANITIZE)
    string(REPLACE ";" "," _lumo_sanitize_list "${LUMO_SANITIZE}")
    target_compile_options(lumo_sanitizers INTERFACE -fsanitize=${_lumo_sanitize_list} -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    target_link_options(lumo_sanitizers INTERFACE -fsanitize=${_lumo_sanitize_list})
endif()
# Coverage (LUMO_COVERAGE, Clang only) travels the same way, so the libraries, the tool, the tests and the fuzz
# replays are all counted; each instrumented program writes its counts where LLVM_PROFILE_FILE says.
if(LUMO_COVERAGE)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "LUMO_COVERAGE needs Clang; configure with CMAKE_CXX_COMPILER=clang++")
    endif()
    target_compile_options(lumo_sanitizers INTERFACE -fprofile-instr-generate -fcoverage-mapping)
    target_link_options(lumo_sanitizers INTERFACE -fprofile-instr-generate)
endif()

# lumo_add_library(<name> SOURCES <files...> [PLATFORM_LIBS <libs...>])
# Creates the shared library lumo_<name> with the alias lumoUtils::<name>. Public headers come from
# <folder>/include, internals stay in <folder>/src. <name> is the component name users pass to find_package.
# The sources are compiled once, into the object library lumo_<name>_objects, which the shared library is made of.
# Internal tests and fuzz programs link lumo_<name>_objects instead of the shared library: they see the internals
# (the src folder is on their include path) without compiling anything a second time. They must not link both.
function(lumo_add_library name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;PLATFORM_LIBS")
    set(target lumo_${name})
    set(objects lumo_${name}_objects)
    string(TOUPPER "${name}" upper)

    add_library(${objects} OBJECT ${ARG_SOURCES})
    # The export marker is public so that a program linking the objects sees the same declarations (dllexport on
    # Windows) as the objects were compiled with.
    target_compile_definitions(${objects} PUBLIC LUMO_${upper}_EXPORTS)
    target_include_directories(${objects}
        PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/src>)
    target_link_libraries(${objects} PUBLIC lumo_common ${ARG_PLATFORM_LIBS} PRIVATE lumo_warnings lumo_sanitizers)
    target_compile_features(${objects} PUBLIC cxx_std_17)
    set_target_properties(${objects} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        CXX_EXTENSIONS OFF
        POSITION_INDEPENDENT_CODE ON)

    add_library(${target} SHARED)
    add_library(lumoUtils::${name} ALIAS ${target})
    target_include_directories(${target}
        PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${target} PUBLIC lumo_common $<BUILD_INTERFACE:lumo_sanitizers> PRIVATE ${objects})
    target_compile_features(${target} PUBLIC cxx_std_17)
    set_target_properties(${target} PROPERTIES
        EXPORT_NAME ${name}
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        CXX_EXTENSIONS OFF)
    set_property(TARGET ${target} PROPERTY LUMO_PLATFORM_LIBS "${ARG_PLATFORM_LIBS}")
    set_property(GLOBAL APPEND PROPERTY LUMO_COMPONENTS ${name})
endfunction()

# Finds GoogleTest: an installed package first (find_package, config or module mode); failing that, the Debian
# source tree (/usr/src/googletest), built with our compiler. The second is how the Windows cross build gets a
# GoogleTest for its target, since the system's libgtest is for the host only. Nothing is downloaded.
macro(lumo_find_gtest)
    find_package(GTest QUIET)
    if(NOT GTest_FOUND AND NOT TARGET GTest::gtest_main AND EXISTS /usr/src/googletest/CMakeLists.txt)
        message(STATUS "GoogleTest: building /usr/src/googletest")
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
        add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
        if(NOT TARGET GTest::gtest_main)
            # GoogleTest before 1.11 names its targets without the namespace.
            add_library(GTest::gtest ALIAS gtest)
            add_library(GTest::gtest_main ALIAS gtest_main)
        endif()
    endif()
    if(NOT TARGET GTest::gtest_main)
        message(FATAL_ERROR "GoogleTest not found: install it (Debian: libgtest-dev, or googletest for the "
            "sources), point CMAKE_PREFIX_PATH at it, or configure with -DLUMO_BUILD_TESTS=OFF")
    endif()
    include(GoogleTest)
endmacro()

# lumo_install_program(<target>)
# Installs a command-line program of ours with the `runtime` component, beside the shared libraries it needs
# (bin/ on every system; on Linux it finds the libraries through a relative run path, so a moved tree still works).
function(lumo_install_program target)
    if(NOT LUMO_INSTALL)
        return()
    endif()
    if(NOT WIN32 AND NOT APPLE)
        file(RELATIVE_PATH to_libdir "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libdir}")
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endfunction()

# lumo_add_test(<target> LABEL <component> SOURCES <files...> LIBS <libs...>)
# A GoogleTest program whose tests CTest discovers one by one, each bounded to 60 seconds; the load tests (label
# stress) get 300 seconds in a coverage build, whose shared counters slow many threads down far more than one.
function(lumo_add_test target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "LABEL" "SOURCES;LIBS")
    set(timeout 60)
    if(LUMO_COVERAGE AND ARG_LABEL STREQUAL "stress")
        set(timeout 300)
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} lumo_test_support GTest::gtest_main lumo_warnings
        lumo_sanitizers)
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
    gtest_discover_tests(${target}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${timeout} LABELS "${ARG_LABEL}")
endfunction()

# lumo_add_example(<target> SOURCES <files...> LIBS <libs...> [ARGS <args...>] [EXPECTED_OUTPUT <file>])
# An example program; when tests are on, CTest runs it and checks that it exits with 0 and that its standard
# output is exactly the text of EXPECTED_OUTPUT (line ends normalised, so the Windows build compares the same file).
function(lumo_add_example target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "EXPECTED_OUTPUT" "SOURCES;LIBS;ARGS")
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} lumo_warnings lumo_sanitizers)
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
    if(NOT LUMO_BUILD_TESTS)
        return()
    endif()
    set(expected "")
    if(ARG_EXPECTED_OUTPUT)
        get_filename_component(expected "${ARG_EXPECTED_OUTPUT}" ABSOLUTE)
    endif()
    # Lists travel to the driver script joined with "^^", since add_test would split them on ";".
    string(REPLACE ";" "^^" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    string(REPLACE ";" "^^" args "${ARG_ARGS}")
    add_test(NAME example.${target}
        COMMAND ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:${target}>" "-DEMULATOR=${emulator}" "-DARGS=${args}"
            "-DEXPECTED=${expected}" -P ${LUMO_CMAKE_DIR}/runExample.cmake
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(example.${target} PROPERTIES TIMEOUT 60 LABELS example)
endfunction()
