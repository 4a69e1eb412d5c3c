# SPDX-License-Identifier: MIT
# Benchmarks of the lumo tool's pack and unpack: its threads against one, and its one-thread container against the
# library codec alone on the same bytes in memory; and of its CRC-32, folded against the table loop.
lumo_add_benchmark(pack_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pack_bench.cpp LIBS lumo_tool_core)
lumo_add_benchmark(crc_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/crc_bench.cpp LIBS lumo_tool_core)
