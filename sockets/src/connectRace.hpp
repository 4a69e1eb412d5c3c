// SPDX-License-Identifier: MIT
// Connecting to the first of several addresses that answers, the attempts staggered (RFC 8305 "happy eyeballs").
#pragma once

#include "platform.hpp"

#include <lumoUtils/endpoint.hpp>

#include <cstdint>
#include <vector>

namespace lumoUtils {
namespace sockets {
namespace detail {

struct ConnectOutcome {
    // The connected socket, blocking again; invalidHandle on failure.
    Handle handle = invalidHandle;
    AddressFamily family = AddressFamily::IPv4;
    LumoError error = CONNECTION_FAILED;
};

// The order of attempts: the families alternate, IPv6 first, each family in the order given.
std::vector<Endpoint> interleaveFamilies(const std::vector<Endpoint>& addresses);

// Tries `addresses` in the order given: each attempt starts when the one before has failed or `staggerMs` after it
// started, while the earlier ones go on; the first to connect wins and the others are closed. Everything within
// timeoutMs (0: only what completes at once). The error is that of a single attempt (its translated error when it
// fails at once, CONNECTION_FAILED when it is refused or unreachable after waiting), or TIMEOUT when the time ran
// out, or the wait failed, with attempts still open or not started.
ConnectOutcome connectFirst(const std::vector<Endpoint>& addresses, std::uint32_t timeoutMs, std::uint32_t staggerMs);

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
