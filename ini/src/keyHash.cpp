// SPDX-License-Identifier: MIT
// The process's key for the key index's hash.
#include "keyHash.hpp"

#include <chrono>
#include <random>

namespace lumoUtils::iniParser::detail {
namespace {

HashKey drawKey() noexcept {
    // The clock and an address vary the key even where random_device is weak or unavailable.
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    HashKey key{now, reinterpret_cast<std::uintptr_t>(&key) * 0x9E3779B97F4A7C15ULL};
    try {
        std::random_device device;
        key.k0 ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
        key.k1 ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
        // No random source: the clock and the address have to do.
    }
    return key;
}

} // namespace

const HashKey& processHashKey() noexcept {
    static const HashKey key = drawKey();
    return key;
}

} // namespace lumoUtils::iniParser::detail
