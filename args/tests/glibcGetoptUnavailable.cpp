// SPDX-License-Identifier: MIT
// Built where the C library is not glibc: there is no reference, and the differential test skips.
#include "glibcGetopt.hpp"

namespace argParserTests {

bool glibcGetoptAvailable() {
    return false;
}

GetoptRun runGlibcGetopt(const std::vector<GetoptOption>&, const std::vector<std::string>&) {
    return {};
}

} // namespace argParserTests
