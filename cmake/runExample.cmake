# SPDX-License-Identifier: MIT
# Runs one example program and compares its standard output with the expected text.
# Variables: PROGRAM, EMULATOR (may be empty), ARGS (a list joined with "^^"), EXPECTED (a file, may be empty).
string(REPLACE "^^" ";" EMULATOR "${EMULATOR}")
string(REPLACE "^^" ";" ARGS "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 50)
if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${PROGRAM} exited with ${result}\nstdout:\n${output}\nstderr:\n${errors}")
endif()
if(EXPECTED)
    file(READ "${EXPECTED}" expected_text)
    string(REPLACE "\r\n" "\n" output "${output}")
    string(REPLACE "\r\n" "\n" expected_text "${expected_text}")
    if(NOT output STREQUAL expected_text)
        message(FATAL_ERROR "output of ${PROGRAM} differs from ${EXPECTED}\n--- expected\n${expected_text}\n--- got\n${output}")
    endif()
endif()
get_filename_component(name "${PROGRAM}" NAME_WE)
message("== ${name}\n${output}")
if(EXPECTED)
    message("== ${name}: output as expected")
endif()
