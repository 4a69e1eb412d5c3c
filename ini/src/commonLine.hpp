// SPDX-License-Identifier: MIT
// How the Common dialect reads one line: blanks, comments, headers and key lines with their value's place.
#pragma once

#include <cstddef>
#include <string_view>

namespace lumoUtils::iniParser::detail::common {

// Only spaces and tabs: a carriage return at the end of a line's text is data, not a blank.
inline bool isBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

inline std::size_t skipBlanks(std::string_view line, std::size_t from) noexcept {
    while (from < line.size() && isBlank(line[from]))
        ++from;
    return from;
}

inline std::size_t trimEnd(std::string_view line, std::size_t begin, std::size_t end) noexcept {
    while (end > begin && isBlank(line[end - 1]))
        --end;
    return end;
}

inline bool isCommentStart(char c) noexcept {
    return c == ';' || c == '#';
}

enum class Kind {
    Plain,  // blank or comment line
    Header, // section header
    Key,    // key line
    Broken, // a header without a proper end, or a continuation line
};

// Kind of a line from its first non-blank byte; a Key or Header may still turn out Broken when read.
inline Kind roughKind(std::string_view line, std::size_t first) noexcept {
    if (first == line.size() || isCommentStart(line[first])) return Kind::Plain;
    return line[first] == '[' ? Kind::Header : Kind::Key;
}

// The name of a header whose "[" is at open: what stands between the brackets, without its surrounding blanks.
// The closing bracket is the first "]" followed only by blanks or by blanks and a comment, so a name may hold a "]"
// and a comment may too. False when there is no such "]".
inline bool readHeader(std::string_view line, std::size_t open, std::string_view& name) noexcept {
    for (std::size_t close = line.find(']', open + 1); close != std::string_view::npos;
         close = line.find(']', close + 1)) {
        const std::size_t after = skipBlanks(line, close + 1);
        if (after == line.size() || isCommentStart(line[after])) {
            const std::size_t begin = skipBlanks(line, open + 1);
            name = line.substr(begin, trimEnd(line, begin, close) - begin);
            return true;
        }
    }
    return false;
}

// A key line taken apart: the key's and the value's place, without their surrounding blanks.
struct KeyLine {
    std::size_t keyBegin;
    std::size_t keyEnd;
    std::size_t valueBegin; // where a new value goes; the value is empty when there is no separator
    std::size_t valueEnd;
    bool separated; // whether the line has a "=" or ":"
};

// Splits at the first "=" or ":"; first is the first non-blank byte. False for an indented line without either: a
// continuation line, which this dialect does not read.
inline bool readKeyLine(std::string_view line, std::size_t first, KeyLine& out) noexcept {
    std::size_t separator = first;
    while (separator < line.size() && line[separator] != '=' && line[separator] != ':')
        ++separator;
    if (separator == line.size()) {
        if (first != 0) return false;
        const std::size_t end = trimEnd(line, 0, line.size());
        out = KeyLine{0, end, end, end, false};
        return true;
    }
    const std::size_t valueBegin = skipBlanks(line, separator + 1);
    out = KeyLine{first, trimEnd(line, first, separator), valueBegin, trimEnd(line, valueBegin, line.size()), true};
    return true;
}

} // namespace lumoUtils::iniParser::detail::common
