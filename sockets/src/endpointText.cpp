// SPDX-License-Identifier: MIT
// Numeric address text. Written here rather than taken from inet_pton/inet_ntop: those accept different forms on
// different systems (leading zeros, short IPv4 forms) and glibc's writes some IPv6 addresses in a dotted form that
// is not the canonical text.
#include "endpointText.hpp"

#include "platform.hpp"

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

// Reads and writes numeric addresses, ports and zones by hand, so that accepted forms do not
// depend on the system. The parsers take a pointer and a size, need no terminator, and succeed
// only if the whole range matches. IPv6 parsing hands a dotted tail to the IPv4 parser, and zones
// that are not numbers are looked up as interface names. The address parsers may have written some
// output bytes or none when they fail, so callers must use the result only after true.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The -1 also serves parseIPv6Text() as the mark where a group's digits end.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A run of decimal digits without a leading zero (a lone "0" is fine), at most `maxDigits` long.
bool parseDecimal(const char* text, std::size_t size, std::size_t maxDigits, std::uint64_t& value) {
    // The digit limit is also what prevents overflow: callers pass at most 10 digits, far below
    // the 64-bit range.
    if (size == 0 || size > maxDigits || (size > 1 && text[0] == '0')) return false;
    value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!isDigit(text[i])) return false;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return true;
}

} // namespace

bool parseIPv4Text(const char* text, std::size_t size, std::uint8_t* bytes) {
    std::size_t begin = 0;
    for (int part = 0; part < 4; ++part) {
        std::size_t end = begin;
        while (end < size && text[end] != '.')
            ++end;
        std::uint64_t value = 0;
        if (!parseDecimal(text + begin, end - begin, 3, value) || value > 255) return false;
        bytes[part] = static_cast<std::uint8_t>(value);
        // A missing dot ends the parse here, before begin could move past the end of the text.
        if (part < 3 && end == size) return false;
        begin = end + 1;
    }
    return begin == size + 1;
}

bool parseIPv6Text(const char* text, std::size_t size, std::array<std::uint8_t, 16>& bytes) {
    std::uint16_t groups[8] = {};
    int count = 0;
    int gap = -1; // where "::" stands, in groups
    std::size_t at = 0;
    // A leading colon is valid only as part of "::". The loop below expects each group to start
    // with a digit, so this case is consumed beforehand.
    if (size >= 1 && text[0] == ':') {
        if (size < 2 || text[1] != ':') return false;
        gap = 0;
        at = 2;
    }
    while (at < size) {
        if (count == 8) return false;
        std::size_t end = at;
        while (end < size && hexValue(text[end]) >= 0)
            ++end;
        if (end < size && text[end] == '.') {
            // The last 32 bits in dotted form: the rest of the text.
            std::uint8_t tail[4];
            // The tail fills two groups, so at most six may precede it. It is parsed from at, the
            // start of its first number, because the hex scan has already run over those digits.
            if (count > 6 || !parseIPv4Text(text + at, size - at, tail)) return false;
            groups[count++] = static_cast<std::uint16_t>(tail[0] << 8 | tail[1]);
            groups[count++] = static_cast<std::uint16_t>(tail[2] << 8 | tail[3]);
            at = size;
            break;
        }
        // Refuses an empty group, as in ":::", and one of more than four digits, which would not
        // fit 16 bits.
        if (end == at || end - at > 4) return false;
        unsigned value = 0;
        for (std::size_t i = at; i < end; ++i)
            value = value * 16 + static_cast<unsigned>(hexValue(text[i]));
        groups[count++] = static_cast<std::uint16_t>(value);
        if (end == size) break;
        if (text[end] != ':') return false;
        ++end;
        if (end < size && text[end] == ':') {
            if (gap >= 0) return false;
            // Records how many groups precede the "::". A second one is refused above, since the
            // split of zeros between the two would be ambiguous.
            gap = count;
            ++end;
        } else if (end == size) {
            return false; // a single trailing colon
        }
        at = end;
    }
    // "::" stands for one or more zero groups.
    if (gap < 0 ? count != 8 : count == 8) return false;
    std::uint16_t full[8] = {};
    // Groups after the gap move to the end and the zeros between stay. "fe80::1" has count 2 and
    // gap 1, so one group moves: full[0] is fe80 and full[7] is 1.
    const int moved = gap < 0 ? 0 : count - gap;
    for (int i = 0; i < count - moved; ++i)
        full[i] = groups[i];
    for (int i = 0; i < moved; ++i)
        full[8 - moved + i] = groups[gap + i];
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xFF);
    }
    return true;
}

// Unlike the address numbers, a port may have leading zeros: "00080" is 80. Five digits reach
// 99999 at most, so the range is checked after the loop.
bool parsePortText(const char* text, std::size_t size, std::uint16_t& port) {
    if (size == 0 || size > 5) return false;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!isDigit(text[i])) return false;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool parseZoneText(const std::string& zone, std::uint32_t& scope) {
    if (zone.empty()) return false;
    std::uint64_t value = 0;
    // A leading digit commits to the numeric form, so an interface name that starts with a digit
    // is not looked up.
    if (isDigit(zone[0])) {
        if (!parseDecimal(zone.data(), zone.size(), 10, value) || value == 0 || value > 0xFFFFFFFFu) return false;
        scope = static_cast<std::uint32_t>(value);
        return true;
    }
    for (const char c : zone)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ']' || c == '%' ||
            c == '\0')
            return false;
    const std::uint32_t index = interfaceIndex(zone);
    if (index == 0) return false;
    scope = index;
    return true;
}

std::string formatIPv4(const std::uint8_t* bytes) {
    std::string text;
    text.reserve(15);
    for (int i = 0; i < 4; ++i) {
        if (i != 0) text += '.';
        text += std::to_string(static_cast<unsigned>(bytes[i]));
    }
    return text;
}

std::string formatIPv6(const std::array<std::uint8_t, 16>& bytes) {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    int bestStart = -1;
    int bestLength = 1; // a single zero group is not shortened
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && groups[end] == 0)
            ++end;
        // The strict comparison keeps the first of equally long runs: 2001:db8:0:0:1:0:0:1 becomes
        // 2001:db8::1:0:0:1.
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(39);
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            // One less than the run, because the loop's own increment adds the last step.
            i += bestLength - 1;
            continue;
        }
        // After "::" the separator is already there.
        if (!text.empty() && text.back() != ':') text += ':';
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (groups[i] >> shift) & 0xF;
            // Leading zeros are skipped, but the last digit is written regardless, so 00a0 gives
            // "a0" and a zero group gives "0".
            if (digit != 0 || started || shift == 0) {
                text += digits[digit];
                started = true;
            }
        }
    }
    return text;
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
