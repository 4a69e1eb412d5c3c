// SPDX-License-Identifier: MIT
// Conversion of value texts to typed values; every function reads the whole text or fails.
#pragma once

#include <charconv>
#include <string_view>
#include <type_traits>

namespace lumoUtils::iniParser::detail {

bool toBool(std::string_view text, bool& value) noexcept;
bool toFloat(std::string_view text, float& value) noexcept;
bool toFloat(std::string_view text, double& value) noexcept;

template <typename T> bool toInteger(std::string_view text, T& value) noexcept {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    T parsed{};
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, parsed, 10);
    if (text.empty() || error != std::errc() || ptr != end) return false;
    value = parsed;
    return true;
}

} // namespace lumoUtils::iniParser::detail
