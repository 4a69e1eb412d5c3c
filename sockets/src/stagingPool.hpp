// SPDX-License-Identifier: MIT
// The 64 KiB areas that TCP connections receive into while data streams in, lent out and taken back, so an idle
// connection holds none. A few given-back areas are kept for the next taker; the rest go back to the system at
// once, so connections that were busy once do not keep the memory resident.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumoUtils {
namespace sockets {
namespace detail {

constexpr std::size_t stagingAreaSize = std::size_t(64) << 10;

// nullptr when the system has no memory to give.
std::uint8_t* takeStagingArea();
void giveBackStagingArea(std::uint8_t* area);

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
