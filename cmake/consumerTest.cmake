# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix, then builds and runs a consumer through find_package and another
# through pkg-config. Variables: BUILD_DIR, WORK_DIR, SOURCE_DIR, CONFIG, COMPONENTS, CXX, GENERATOR, LIBDIR.
function(run)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        string(REPLACE ";" " " cmd "${ARGV}")
        message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
    endif()
    set(last_output "${out}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" COMPONENTS "${COMPONENTS}")
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(config_args "")
if(CONFIG)
    set(config_args --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" ${config_args})

# find_package, all components at once.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/cmake-build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DLUMO_WANTED=${COMPONENTS}"
    -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-build")
run("${WORK_DIR}/cmake-build/consumer")
message(STATUS "find_package consumer: ${last_output}")

# An unknown component must fail with a clear message, not a half-configured project.
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/cmake-bad" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DLUMO_WANTED=noSuchComponent"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT "${out}${err}" MATCHES "unknown component: noSuchComponent")
    message(FATAL_ERROR "an unknown component was not refused clearly:\n${out}\n${err}")
endif()

# add_subdirectory() of the source tree, as a project that vendors lumoUtils does.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/../subdirConsumer" -B "${WORK_DIR}/subdir-build" -G "${GENERATOR}"
    "-DLUMO_SOURCE_DIR=${SOURCE_DIR}/../.." "-DCMAKE_CXX_COMPILER=${CXX}" "-DLUMO_WANTED=${COMPONENTS}"
    -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build "${WORK_DIR}/subdir-build")
run("${WORK_DIR}/subdir-build/consumer")
message(STATUS "add_subdirectory consumer: ${last_output}")

# pkg-config, one module per library.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(modules "")
set(defines "")
foreach(component IN LISTS COMPONENTS)
    list(APPEND modules lumo_${component})
    list(APPEND defines -DLUMO_HAS_${component})
endforeach()
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
run(${PKG_CONFIG} --cflags --libs ${modules})
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
set(libdir "${prefix}/${LIBDIR}")
run(${CXX} -std=c++17 ${defines} "${SOURCE_DIR}/main.cpp" ${flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/pc-consumer")
run("${WORK_DIR}/pc-consumer")
message(STATUS "pkg-config consumer: ${last_output}")
