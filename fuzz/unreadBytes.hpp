// SPDX-License-Identifier: MIT
// How many bytes wait unread on a library socket of this process, so a raw peer can hand the stream over piece by
// piece, each piece once the library has taken the one before: the library's reads then see exactly the pieces,
// and a reference reader can predict every chunk.
#pragma once

#include <cstdint>

namespace fuzz {

// The connected TCP socket of this process whose local port is `localPort`, or -1 when there is none or the
// platform cannot look (then the stream goes over in one piece).
std::int64_t findTcpSocket(std::uint16_t localPort);

// Bytes received on the socket and not read yet; -1 when the query fails.
long unreadBytes(std::int64_t socket);

} // namespace fuzz
