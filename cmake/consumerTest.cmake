# SPDX-License-Identifier: MIT
# A user's view of lumoUtils, one way of using it per MODE:
#   install          installs the build into WORK_DIR/prefix (the fixture of the three below)
#   findPackage      builds and runs a program through find_package(lumoUtils CONFIG COMPONENTS ...)
#   unknownComponent checks that find_package refuses an unknown component with a clear message
#   pkgConfig        builds and runs a program through pkg-config alone
#   addSubdirectory  builds and runs a program of a project that vendors the source tree
#   absoluteLibdir   builds, installs and uses lumoUtils with an absolute CMAKE_INSTALL_LIBDIR
# Every consumer checks that the headers' version is the version of the package it was found through.
# Variables: MODE, BUILD_DIR, WORK_DIR, PROJECT_DIR, CONFIG, COMPONENTS ("|"-separated), CXX, GENERATOR, LIBDIR,
# VERSION, SANITIZE ("|"-separated, addSubdirectory only), TOOL (ON when the lumo tool exists: absoluteLibdir runs
# the installed one).
set(CONSUMER_DIR "${PROJECT_DIR}/tests/consumer")
set(WANTED "${COMPONENTS}")
string(REPLACE "|" ";" COMPONENTS "${COMPONENTS}")
# LUMO_SANITIZE for the parent project, in its comma form ("address,undefined"), which needs no list on a command line.
string(REPLACE "|" "," SANITIZE_ARG "${SANITIZE}")
set(prefix "${WORK_DIR}/prefix")
set(work "${WORK_DIR}/${MODE}")
# Sub-builds share the machine with the other tests; the test declares the same number of processors.
set(config_args "")
if(CONFIG)
    set(config_args --config ${CONFIG})
endif()
set(build_args --parallel 2 ${config_args})

include(${CMAKE_CURRENT_LIST_DIR}/runCommand.cmake)

# Runs a built consumer and checks that it saw every library work and the expected version.
function(run_consumer program how)
    run("${program}")
    if(NOT last_output MATCHES "lumoUtils ${VERSION}: ")
        message(FATAL_ERROR "${how} consumer did not report version ${VERSION}: ${last_output}")
    endif()
    message(STATUS "${how} consumer: ${last_output}")
endfunction()

# Configures, builds and runs tests/consumer (find_package) with the given extra configure arguments.
function(find_package_consumer how)
    run(${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${work}/build" -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}"
        "-DLUMO_WANTED=${WANTED}" -DCMAKE_BUILD_TYPE=Release ${ARGN})
    run(${CMAKE_COMMAND} --build "${work}/build" ${build_args})
    run_consumer("${work}/build/consumer" "${how}")
endfunction()

# Builds and runs tests/consumer/main.cpp with the flags pkg-config gives for every component.
function(pkg_config_consumer libdir)
    find_program(PKG_CONFIG pkg-config REQUIRED)
    set(modules "")
    set(defines "")
    foreach(component IN LISTS COMPONENTS)
        list(APPEND modules lumo_${component})
        list(APPEND defines -DLUMO_HAS_${component})
    endforeach()
    set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
    run(${PKG_CONFIG} --modversion ${modules})
    string(REGEX REPLACE "\n.*" "" pc_version "${last_output}")
    run(${PKG_CONFIG} --cflags --libs ${modules})
    string(STRIP "${last_output}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run(${CXX} -std=c++17 ${defines} "-DLUMO_EXPECTED_VERSION=\"${pc_version}\"" "${CONSUMER_DIR}/main.cpp"
        ${flags} "-Wl,-rpath,${libdir}" -o "${work}/pc-consumer")
    run_consumer("${work}/pc-consumer" pkg-config)
endfunction()

file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
if(MODE STREQUAL "install")
    file(REMOVE_RECURSE "${prefix}")
    run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" ${config_args})
elseif(MODE STREQUAL "findPackage")
    find_package_consumer(find_package "-DCMAKE_PREFIX_PATH=${prefix}")
elseif(MODE STREQUAL "unknownComponent")
    execute_process(COMMAND ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${work}/build" -G "${GENERATOR}"
        "-DCMAKE_PREFIX_PATH=${prefix}" "-DLUMO_WANTED=noSuchComponent"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(rc EQUAL 0 OR NOT "${out}${err}" MATCHES "unknown component: noSuchComponent")
        message(FATAL_ERROR "an unknown component was not refused clearly:\n${out}\n${err}")
    endif()
elseif(MODE STREQUAL "pkgConfig")
    pkg_config_consumer("${prefix}/${LIBDIR}")
elseif(MODE STREQUAL "addSubdirectory")
    run(${CMAKE_COMMAND} -S "${PROJECT_DIR}/tests/subdirConsumer" -B "${work}/build" -G "${GENERATOR}"
        "-DLUMO_SOURCE_DIR=${PROJECT_DIR}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DLUMO_WANTED=${WANTED}"
        "-DLUMO_SANITIZE=${SANITIZE_ARG}" -DCMAKE_BUILD_TYPE=Release)
    run(${CMAKE_COMMAND} --build "${work}/build" ${build_args})
    run_consumer("${work}/build/consumer" add_subdirectory)
elseif(MODE STREQUAL "absoluteLibdir")
    # Libraries in a folder of their own outside the prefix, as a distribution with /opt/lumo/lib64 would have.
    set(abs_prefix "${work}/usr")
    set(abs_libdir "${work}/opt/lumo/lib64")
    run(${CMAKE_COMMAND} -S "${PROJECT_DIR}" -B "${work}/lumo-build" -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}"
        -DCMAKE_BUILD_TYPE=Release "-DCMAKE_INSTALL_PREFIX=${abs_prefix}" "-DCMAKE_INSTALL_LIBDIR=${abs_libdir}"
        -DLUMO_INSTALL=ON -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_EXAMPLES=OFF "-DLUMO_BUILD_TOOLS=${TOOL}"
        -DLUMO_BUILD_BENCHMARKS=OFF)
    run(${CMAKE_COMMAND} --build "${work}/lumo-build" ${build_args})
    run(${CMAKE_COMMAND} --install "${work}/lumo-build")
    if(TOOL)
        # The installed tool must find the libraries in their folder of their own.
        run("${abs_prefix}/bin/lumo" --version)
        message(STATUS "installed tool: ${last_output}")
    endif()
    find_program(PKG_CONFIG pkg-config REQUIRED)
    set(ENV{PKG_CONFIG_PATH} "${abs_libdir}/pkgconfig")
    list(GET COMPONENTS 0 first)
    foreach(variable_and_value "libdir=${abs_libdir}" "includedir=${abs_prefix}/include")
        string(REGEX MATCH "^[^=]+" variable "${variable_and_value}")
        string(REGEX REPLACE "^[^=]+=" "" expected "${variable_and_value}")
        run(${PKG_CONFIG} --variable=${variable} lumo_${first})
        string(STRIP "${last_output}" got)
        if(NOT got STREQUAL expected)
            message(FATAL_ERROR "pkg-config ${variable} of lumo_${first} is '${got}', expected '${expected}'")
        endif()
    endforeach()
    pkg_config_consumer("${abs_libdir}")
    find_package_consumer(find_package "-DlumoUtils_DIR=${abs_libdir}/cmake/lumoUtils")
else()
    message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
