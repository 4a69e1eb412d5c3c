// SPDX-License-Identifier: MIT
// Which sections, keys and values a dialect can write so that loading the file gives them back.
#include "commonLine.hpp"
#include "document.hpp"

namespace lumoUtils::iniParser::detail {
namespace {

bool holds(std::string_view text, std::string_view bytes) noexcept {
    return text.find_first_of(bytes) != std::string_view::npos;
}

bool blankAtAnEnd(std::string_view text) noexcept {
    return !text.empty() && (common::isBlank(text.front()) || common::isBlank(text.back()));
}

// Written key "=" value: a line starting with ";" is a comment, one starting with "[" a header, a line of one byte
// ("=") a filler line, and the first "=" ends the key.
bool exactStorable(std::string_view section, std::string_view key, std::string_view value) noexcept {
    if (holds(section, "\r\n") || holds(key, "\r\n=") || holds(value, "\r\n")) return false;
    if (!key.empty() && (key.front() == ';' || key.front() == '[')) return false;
    return !(key.empty() && value.empty());
}

// The header "[" name "]" ends at the first "]" that only blanks, or blanks and a comment, follow.
bool headerEndsInside(std::string_view section) noexcept {
    for (std::size_t close = section.find(']'); close != std::string_view::npos; close = section.find(']', close + 1)) {
        const std::size_t after = common::skipBlanks(section, close + 1);
        if (after < section.size() && common::isCommentStart(section[after])) return true;
    }
    return false;
}

// The first line of a value stays on the key line; each further one is a continuation line, which a blank line or
// a comment line would end instead.
bool commonValueStorable(std::string_view value) noexcept {
    if (holds(value, "\r")) return false;
    std::size_t end = value.find('\n');
    if (blankAtAnEnd(value.substr(0, end))) return false;
    while (end != std::string_view::npos) {
        const std::size_t begin = end + 1;
        end = value.find('\n', begin);
        const std::string_view part = value.substr(begin, end == std::string_view::npos ? end : end - begin);
        if (part.empty() || blankAtAnEnd(part) || common::isCommentStart(part.front())) return false;
    }
    return true;
}

bool commonStorable(std::string_view section, std::string_view key, std::string_view value) noexcept {
    if (holds(section, "\r\n") || blankAtAnEnd(section) || headerEndsInside(section)) return false;
    if (holds(key, "\r\n=:") || blankAtAnEnd(key)) return false;
    if (!key.empty() && (common::isCommentStart(key.front()) || key.front() == '[')) return false;
    return commonValueStorable(value);
}

} // namespace

bool storable(IniDialect dialect, std::string_view section, std::string_view key, std::string_view value) noexcept {
    return dialect == IniDialect::Exact ? exactStorable(section, key, value) : commonStorable(section, key, value);
}

} // namespace lumoUtils::iniParser::detail
