// SPDX-License-Identifier: MIT
// The README's Common-dialect snippet as the body of main(), run on a small php.ini written first; prints the file
// the snippet saved.
#include <lumoUtils/iniParser.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main() {
    using lumoUtils::SUCCESS;
    using lumoUtils::iniParser::IniParser;
    std::ofstream("php.ini", std::ios::binary) << "[PHP]\n  display_errors = Off\n"
                                                  "; Maximum amount of memory a script may consume\n"
                                                  "memory_limit = 128M\n";
#include "iniParserCommon.snippet"
    std::ifstream saved("php.ini"); // text mode: the platform's line ends as line feeds
    std::cout << std::string(std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()) << "\n";
    return 0;
}
