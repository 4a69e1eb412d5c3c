# SPDX-License-Identifier: MIT
# INI benchmarks: lumo_iniParser against inih and SimpleIni on the same files, when those are installed.
lumo_add_benchmark(ini_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ini_bench.cpp LIBS lumoUtils::iniParser)

find_path(LUMO_INIH_INCLUDE_DIR ini.h)
find_library(LUMO_INIH_LIBRARY inih)
if(LUMO_INIH_INCLUDE_DIR AND LUMO_INIH_LIBRARY)
    target_compile_definitions(ini_bench PRIVATE LUMO_HAVE_INIH=1)
    target_include_directories(ini_bench SYSTEM PRIVATE ${LUMO_INIH_INCLUDE_DIR})
    target_link_libraries(ini_bench PRIVATE ${LUMO_INIH_LIBRARY})
else()
    message(STATUS "ini_bench: inih not found (libinih-dev), its benchmarks are left out")
endif()

# Used in its byte (char) form without character conversion, like lumo_iniParser.
find_path(LUMO_SIMPLEINI_INCLUDE_DIR SimpleIni.h)
find_library(LUMO_SIMPLEINI_LIBRARY simpleini)
if(LUMO_SIMPLEINI_INCLUDE_DIR AND LUMO_SIMPLEINI_LIBRARY)
    target_compile_definitions(ini_bench PRIVATE LUMO_HAVE_SIMPLEINI=1 SI_NO_CONVERSION=1)
    target_include_directories(ini_bench SYSTEM PRIVATE ${LUMO_SIMPLEINI_INCLUDE_DIR})
    target_link_libraries(ini_bench PRIVATE ${LUMO_SIMPLEINI_LIBRARY})
else()
    message(STATUS "ini_bench: SimpleIni not found (libsimpleini-dev), its benchmarks are left out")
endif()
