# SPDX-License-Identifier: MIT
# Benchmarks of lumo_sockets on loopback. The peers are plain POSIX socket loops written in the benchmarks, so they
# are built where POSIX sockets exist.
if(NOT WIN32)
    find_package(Threads REQUIRED)
    lumo_add_benchmark(tcp_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tcp_bench.cpp LIBS lumoUtils::sockets)
    lumo_add_benchmark(udp_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/udp_bench.cpp LIBS lumoUtils::sockets)
    lumo_add_benchmark(connections_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/connections_bench.cpp
        LIBS lumoUtils::sockets)
    target_link_libraries(connections_bench PRIVATE Threads::Threads)
    target_link_libraries(tcp_bench PRIVATE Threads::Threads)
    target_link_libraries(udp_bench PRIVATE Threads::Threads)
endif()
