// SPDX-License-Identifier: MIT
// The README's argParser snippet as the body of main(), run with the command line the README names.
#include <lumoUtils/argParser.hpp>

#include <iostream>
#include <string>

int main(int argc, char* argv[]) {
#include "argParser.snippet"
    std::cout << "size " << size.getValue() << ", verbose " << verbose.getValue() << ", " << files.size()
              << " images\n";
    return 0;
}
