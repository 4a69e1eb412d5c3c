# SPDX-License-Identifier: MIT
lumo_add_example(sockets_example SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/socketsExample.cpp
    LIBS lumoUtils::sockets EXPECTED_OUTPUT ${CMAKE_CURRENT_SOURCE_DIR}/socketsExample.expected)
lumo_add_example(sockets_async_example SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/socketsExampleAsync.cpp
    LIBS lumoUtils::sockets EXPECTED_OUTPUT ${CMAKE_CURRENT_SOURCE_DIR}/socketsExampleAsync.expected)
