# SPDX-License-Identifier: MIT
# Argument parser benchmarks: the Gnu dialect against the Exact one on the same command line.
lumo_add_benchmark(args_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/args_bench.cpp LIBS lumoUtils::argParser)
