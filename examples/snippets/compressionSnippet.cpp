// SPDX-License-Identifier: MIT
// The README's compression snippet as the body of main(); checks that it gave the contents back and prints the
// sizes it reached.
#include <lumoUtils/compression.hpp>

#include <iostream>
#include <string>

int main() {
#include "compression.snippet"
    std::cout << contents.size() << " bytes, " << packed.size() << " packed, "
              << (restored == contents ? "restored" : "NOT restored") << "\n";
    std::cout << note.size() << " bytes, " << notePacked.size() << " packed with the fixed tree\n";
    return restored == contents ? 0 : 1;
}
