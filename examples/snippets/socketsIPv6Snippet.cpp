// SPDX-License-Identifier: MIT
// The README's socketsIPv6 snippet as the body of main(), as a reader would paste it.
#include <lumoUtils/sockets.hpp>

#include <iostream>
#include <string>

int main() {
#include "socketsIPv6.snippet"
    return 0;
}
