# SPDX-License-Identifier: MIT
# The README's code snippets, compiled and run. Each snippet is the code block after a line
# "<!-- snippet: <name> ... -->" of README.md, taken from there when the project is configured; the program
# snippets/<name>Snippet.cpp includes it as the body of main(), as a reader would paste it, and CTest runs the
# program and compares its output with snippets/<name>Snippet.expected.
set(lumo_readme ${PROJECT_SOURCE_DIR}/README.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lumo_readme})
file(READ ${lumo_readme} lumo_readme_text)

# lumo_readme_snippet(<name> <component> [ARGS <args...>])
function(lumo_readme_snippet name component)
    cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "ARGS")
    if(NOT component IN_LIST LUMO_COMPONENTS)
        return()
    endif()
    string(FIND "${lumo_readme_text}" "<!-- snippet: ${name} " marker)
    if(marker EQUAL -1)
        message(FATAL_ERROR "README.md lost its snippet '${name}': the line <!-- snippet: ${name} ... --> before "
            "its code block (examples/snippets/${name}Snippet.cpp runs it)")
    endif()
    string(SUBSTRING "${lumo_readme_text}" ${marker} -1 rest)
    string(FIND "${rest}" "```cpp\n" open)
    if(open EQUAL -1)
        message(FATAL_ERROR "README.md: no ```cpp block after <!-- snippet: ${name} ... -->")
    endif()
    math(EXPR start "${open} + 7")
    string(SUBSTRING "${rest}" ${start} -1 rest)
    string(FIND "${rest}" "\n```" close)
    string(SUBSTRING "${rest}" 0 ${close} code)
    # Written only when it changed, so that configuring again rebuilds nothing.
    set(snippet_dir ${CMAKE_CURRENT_BINARY_DIR}/snippets)
    file(WRITE ${snippet_dir}/${name}.snippet.new "${code}\n")
    configure_file(${snippet_dir}/${name}.snippet.new ${snippet_dir}/${name}.snippet COPYONLY)

    set(target ${name}_snippet)
    lumo_add_example(${target} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/snippets/${name}Snippet.cpp
        LIBS lumoUtils::${component} EXPECTED_OUTPUT ${CMAKE_CURRENT_SOURCE_DIR}/snippets/${name}Snippet.expected
        ARGS ${ARG_ARGS})
    target_include_directories(${target} PRIVATE ${snippet_dir})
endfunction()

lumo_readme_snippet(sockets sockets)
lumo_readme_snippet(socketsIPv6 sockets)
lumo_readme_snippet(socketsEventLoop sockets)
lumo_readme_snippet(iniParser iniParser)
lumo_readme_snippet(iniParserCommon iniParser)
lumo_readme_snippet(argParser argParser
    ARGS -v --size 128 holiday.jpg -x draft.png --exclude old.png draft.png scan.png --help)
lumo_readme_snippet(compression compression)
