// SPDX-License-Identifier: MIT
// IPv4 address conversion and host-name resolution.
#include <lumoUtils/sockets.hpp>

#include "endpointText.hpp"
#include "platform.hpp"

namespace lumoUtils {
namespace sockets {

std::string convertIP(const std::uint32_t& ip) {
    // Formatted here instead of with inet_ntoa, whose static buffer is shared between threads on some systems;
    // the text is the same.
    return detail::formatIPv4(reinterpret_cast<const std::uint8_t*>(&ip));
}

std::uint32_t convertIP(const std::string& ip) {
    // c_str(): the parser reads up to the first zero byte.
    return detail::parseAddress(ip.c_str());
}

std::uint32_t resolveHostname(const std::string& hostname) {
    const std::vector<std::uint32_t> addresses = detail::resolveAll(hostname, nullptr);
    return addresses.empty() ? 0xFFFFFFFFu : addresses.back();
}

} // namespace sockets
} // namespace lumoUtils
