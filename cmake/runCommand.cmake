# SPDX-License-Identifier: MIT
# For the test scripts: run(<command> [arguments...]) runs a command, stops the script with the command, its exit
# code and its output when it fails, and leaves its standard output in last_output in the caller's scope.
function(run)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        string(REPLACE ";" " " cmd "${ARGV}")
        message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
    endif()
    set(last_output "${out}" PARENT_SCOPE)
endfunction()
