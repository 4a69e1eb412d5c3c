// SPDX-License-Identifier: MIT
// The README's INI snippet as the body of main(), run on a small settings.ini written first; prints the file the
// snippet saved.
#include <lumoUtils/iniParser.hpp>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main() {
    std::ofstream("settings.ini", std::ios::binary) << "; window settings\n[Window]\nwidth=1280\nfullscreen=false\n"
                                                       "\n[Network]\nport=8080\ntimeout=2.5\n";
#include "iniParser.snippet"
    std::ifstream saved("settings.ini"); // text mode: the platform's line ends as line feeds
    std::cout << std::string(std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()) << "\n";
    std::cout << "width " << width << ", fullscreen " << fullscreen << ", port " << port << ", timeout " << timeout
              << ", retries " << retries << "\n";
    return 0;
}
