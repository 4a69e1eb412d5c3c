# SPDX-License-Identifier: MIT
lumo_add_example(compression_example SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/compressionExample.cpp
    LIBS lumoUtils::compression EXPECTED_OUTPUT ${CMAKE_CURRENT_SOURCE_DIR}/compressionExample.expected)
