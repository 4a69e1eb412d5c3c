// SPDX-License-Identifier: MIT
// Processors without carry-less multiplication: the table loop does all the work.
#include "crc32Folding.hpp"

namespace lumoUtils::tool::detail {

bool crcFoldingAvailable() {
    return false;
}

std::uint32_t foldCrc32(std::uint32_t state, const unsigned char*, std::size_t) {
    return state;
}

} // namespace lumoUtils::tool::detail
