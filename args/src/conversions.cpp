// SPDX-License-Identifier: MIT
#include <lumoUtils/argParser.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>
#include <system_error>

namespace lumoUtils::argParser {

namespace {

// Turns one whole command-line text into a typed value and writes the result only after the text
// has been accepted in full. Both floating-point conversions share this template, while
// characters, strings and flags follow rules of their own.
template <typename F> bool parseFloating(const std::string& text, F& result) {
    const char* first = text.data();
    const char* const last = first + text.size();
    // from_chars takes no plus sign; take it here, but never in front of a second sign.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;
    }
    F parsed{};
    const auto [end, status] = std::from_chars(first, last, parsed, std::chars_format::general);
    // The status covers texts without a number and values out of range, `end` covers leftovers
    // such as the blank in "1 ", and the finiteness test is needed because from_chars itself
    // accepts "inf" and "nan".
    if (status != std::errc() || end != last || !std::isfinite(parsed)) return false;
    result = parsed;
    return true;
}

} // namespace

bool TextConversion<char>::convert(const std::string& text, char& result) {
    if (text.size() != 1) return false;
    result = text[0];
    return true;
}

bool TextConversion<std::string>::convert(const std::string& text, std::string& result) {
    result = text;
    return true;
}

bool TextConversion<bool>::convert(const std::string& text, bool& result) {
    std::string lowered(text);
    for (char& byte : lowered)
        byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    if (lowered == "true" || lowered == "false") {
        result = lowered == "true";
        return true;
    }
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    bool parsed = false;
    stream >> parsed;
    // Ask fail() first: after "1" the extraction has already reached the end, and peek() would
    // then set the fail bit itself. In "1 " the blank is left over, so the text is rejected.
    if (stream.fail() || stream.peek() != std::istringstream::traits_type::eof()) return false;
    result = parsed;
    return true;
}

bool TextConversion<float>::convert(const std::string& text, float& result) {
    return parseFloating(text, result);
}

bool TextConversion<double>::convert(const std::string& text, double& result) {
    return parseFloating(text, result);
}

} // namespace lumoUtils::argParser
