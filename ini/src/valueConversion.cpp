// SPDX-License-Identifier: MIT
// Text to bool and floating-point conversion, independent of the locale.
#include "valueConversion.hpp"

namespace lumoUtils::iniParser::detail {
namespace {

// Only text is folded, so lowerWord must already be lower case. The ASCII range test keeps the
// locale out of it.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) noexcept {
    if (text.size() != lowerWord.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerWord[i]) return false;
    }
    return true;
}

// value is written only once the whole text has parsed: "1.5x" stops at the x, so ptr differs from
// end and value keeps what it held. from_chars skips no blanks, so " 1" fails too.
template <typename T> bool toFloatingPoint(std::string_view text, T& value) noexcept {
    T parsed{};
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, parsed, std::chars_format::general);
    if (text.empty() || error != std::errc() || ptr != end) return false;
    value = parsed;
    return true;
}

} // namespace

// Besides the digits, the words match in any case, such as "TRUE". Other texts, "yes" or "01"
// among them, fail and leave value alone.
bool toBool(std::string_view text, bool& value) noexcept {
    if (text == "1" || equalsIgnoringCase(text, "true")) {
        value = true;
        return true;
    }
    if (text == "0" || equalsIgnoringCase(text, "false")) {
        value = false;
        return true;
    }
    return false;
}

bool toFloat(std::string_view text, float& value) noexcept {
    return toFloatingPoint(text, value);
}
bool toFloat(std::string_view text, double& value) noexcept {
    return toFloatingPoint(text, value);
}

} // namespace lumoUtils::iniParser::detail
