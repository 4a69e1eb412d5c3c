// SPDX-License-Identifier: MIT
// The README's socketsEventLoop snippet as the body of main(), as a reader would paste it.
#include <lumoUtils/sockets.hpp>

#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

int main() {
#include "socketsEventLoop.snippet"
    return 0;
}
