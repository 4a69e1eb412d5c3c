# SPDX-License-Identifier: MIT
# Benchmarks of lumo_compression. zlib (its Huffman-only deflate and inflate) is the peer; without it only our own
# codecs are measured.
find_package(ZLIB QUIET)
# The library's objects rather than the shared library, so the exact decoder it used before can be measured too.
lumo_add_benchmark(compression_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/compression_bench.cpp
    LIBS lumo_compression_objects)
if(ZLIB_FOUND)
    target_link_libraries(compression_bench PRIVATE ZLIB::ZLIB)
    target_compile_definitions(compression_bench PRIVATE LUMO_BENCH_HAVE_ZLIB=1)
else()
    message(STATUS "compression_bench: zlib not found, the zlib peer is left out")
endif()

# Compression alone: today's encoder beside the previous one (kept with the tests) and zlib, then the thread forms.
if(ZLIB_FOUND)
    lumo_add_benchmark(compression_encode_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/compression_encode_bench.cpp
        LIBS lumo_compression_objects ZLIB::ZLIB)
    target_include_directories(compression_encode_bench PRIVATE ${PROJECT_SOURCE_DIR}/compression/tests)
endif()
