# SPDX-License-Identifier: MIT
lumo_add_example(iniParser_example SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/iniParserExample.cpp
    LIBS lumoUtils::iniParser EXPECTED_OUTPUT ${CMAKE_CURRENT_SOURCE_DIR}/iniParserExample.expected)
