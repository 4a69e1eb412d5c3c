// SPDX-License-Identifier: MIT
#include "transferProtocol.hpp"

#include "crc32.hpp"
#include "platform.hpp"
#include "toolText.hpp"

#include <algorithm>
#include <cstring>

namespace lumoUtils::tool {
namespace {

// Builds and reads the text header that precedes a file and judges whether the name in it may be
// used in the receiving folder. parseHeader() walks the payload with one position that field()
// moves from line to line, so the order of the fields is fixed. It checks the form only;
// nameProblem() is a separate step that a receiver needs before it uses the name in a path. This
// first line marks a payload as a header, and changing it breaks the exchange with existing peers.
const std::string headerMagic = "LUMO-FILE 1\n";
constexpr std::size_t nameLimit = 255;

// Takes "KEY=" at `position` and the text up to the next line feed; advances past it.
bool field(const std::string& payload, std::size_t& position, const std::string& key, std::string& value) {
    // compare() would throw for a position beyond the end, but end + 1 is at most the payload's
    // size, so a position left by an earlier call is valid.
    if (payload.compare(position, key.size() + 1, key + "=") != 0) return false;
    const std::size_t start = position + key.size() + 1;
    const std::size_t end = payload.find('\n', start);
    if (end == std::string::npos) return false;
    value = payload.substr(start, end - start);
    position = end + 1;
    return true;
}

// Wants exactly eight digits and refuses capitals, so a checksum has one spelling only: "0000001f"
// gives 31, "0000001F" fails.
bool parseCrc(const std::string& text, std::uint32_t& crc) {
    if (text.size() != 8) return false;
    std::uint32_t value = 0;
    for (const char c : text) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else {
            return false;
        }
        // Each digit adds four bits, so eight of them fill the 32 bits without losing any.
        value = value << 4 | digit;
    }
    crc = value;
    return true;
}

// The next code point of strict UTF-8 at `position` (no overlong forms, no surrogates, nothing above U+10FFFF);
// false when the bytes there are not one.
bool nextCodePoint(const std::string& text, std::size_t& position, std::uint32_t& codePoint) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char first = byte(position);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (first < 0x80) {
        codePoint = first;
        ++position;
        return true;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = first & 0x1Fu;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = first & 0x0Fu;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = first & 0x07u;
    } else {
        return false;
    }
    if (text.size() - position < length) return false;
    for (std::size_t index = 1; index < length; ++index) {
        if ((byte(position + index) & 0xC0) != 0x80) return false;
        codePoint = codePoint << 6 | (byte(position + index) & 0x3Fu);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
    position += length;
    return true;
}

// Code points that reorder or hide what a terminal or file manager shows: the bidirectional embeddings, overrides
// and isolates, and the C0 and C1 controls.
bool isDeceptive(std::uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) ||
           (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

} // namespace

std::string buildHeader(const FileHeader& header) {
    return headerMagic + "name=" + header.name + "\nsize=" + std::to_string(header.size) +
           "\ncrc32=" + crc32Hex(header.crc) + "\ncodec=" + codecName(header.codec) + "\n";
}

std::uint64_t plainPacketLimit() {
    return std::max<std::uint64_t>(headerLimit, maxEncodedSize(dataPacketLimit));
}

bool parseHeader(const std::string& payload, FileHeader& header, std::string& error) {
    if (payload.size() > headerLimit) {
        error = "malformed header: longer than 4 KiB";
        return false;
    }
    if (payload.compare(0, headerMagic.size(), headerMagic) != 0) {
        error = "malformed header: not a LUMO-FILE 1 header";
        return false;
    }
    std::size_t position = headerMagic.size();
    std::string sizeText;
    std::string crcText;
    std::string codecText;
    if (!field(payload, position, "name", header.name) || !field(payload, position, "size", sizeText) ||
        !field(payload, position, "crc32", crcText) || !field(payload, position, "codec", codecText) ||
        position != payload.size()) {
        error = "malformed header: expected name, size, crc32 and codec lines and nothing more";
        return false;
    }
    if (sizeText.size() > 20 || !parseUnsigned(sizeText, header.size)) {
        error = "malformed header: bad size";
        return false;
    }
    if (!parseCrc(crcText, header.crc)) {
        error = "malformed header: bad crc32 (8 lowercase hexadecimal digits)";
        return false;
    }
    if (!codecFromName(codecText, header.codec)) {
        error = "malformed header: unknown codec";
        return false;
    }
    return true;
}

std::string nameProblem(const std::string& name) {
    if (name.empty()) return "empty name";
    if (name == "." || name == "..") return "name leaves the folder";
    if (name.size() > nameLimit) return "name longer than 255 bytes";
    for (const char c : name) {
        if (c == '/' || c == '\\') return "name holds a path separator";
        if (c == '\0') return "name holds a zero byte";
        if (std::strchr(platform::extraPathCharacters(), c) != nullptr) return "name holds a path character";
    }
    // A leading dot hides the file (and names .bashrc and the like); a leading minus reads as an option to
    // whatever command is later run on it.
    if (name[0] == '.') return "name starts with a dot";
    if (name[0] == '-') return "name starts with a minus sign";
    for (std::size_t position = 0; position < name.size();) {
        std::uint32_t codePoint = 0;
        if (!nextCodePoint(name, position, codePoint)) return "name is not valid UTF-8";
        if (isDeceptive(codePoint))
            return codePoint <= 0x9F ? "name holds a control character" : "name holds a bidirectional control";
    }
    if (platform::isReservedFileName(name)) return "name is reserved by the system";
    return std::string();
}

std::string readyAnswer() {
    return "READY";
}

std::string okAnswer() {
    return "OK";
}

std::string errorAnswer(const std::string& reason) {
    return "ERROR " + reason;
}

} // namespace lumoUtils::tool
