# SPDX-License-Identifier: MIT
lumo_add_example(argParser_example SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/argParserExample.cpp
    LIBS lumoUtils::argParser EXPECTED_OUTPUT ${CMAKE_CURRENT_SOURCE_DIR}/argParserExample.expected
    ARGS -v --size 128 holiday.jpg -x draft.png --exclude old.png draft.png scan.png --help)
