// SPDX-License-Identifier: MIT
#include "transferProtocol.hpp"

#include "crc32.hpp"
#include "platform.hpp"
#include "toolText.hpp"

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

} // namespace

std::string buildHeader(const FileHeader& header) {
    return headerMagic + "name=" + header.name + "\nsize=" + std::to_string(header.size) +
           "\ncrc32=" + crc32Hex(header.crc) + "\ncodec=" + codecName(header.codec) + "\n";
}

bool parseHeader(const std::string& payload, FileHeader& header, std::string& error) {
    if (payload.compare(0, headerMagic.size(), headerMagic) != 0) {
        error = "malformed header: not a LUMO-FILE 1 header";
        return false;
    }
    std::size_t position = headerMagic.size();
    std::string sizeText;
    std::string crcText;
    std::string codecText;
    // The tests run left to right and stop at the first failure. The last one refuses bytes after
    // the codec line.
    if (!field(payload, position, "name", header.name) || !field(payload, position, "size", sizeText) ||
        !field(payload, position, "crc32", crcText) || !field(payload, position, "codec", codecText) ||
        position != payload.size()) {
        error = "malformed header: expected name, size, crc32 and codec lines and nothing more";
        return false;
    }
    // The largest 64-bit number has 20 digits; the length test also refuses a small number padded
    // with more zeros than that.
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
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\') return "name holds a path separator";
        // Must come before the strchr() below, which also finds the closing zero of its string and
        // would report a zero byte as a path character.
        if (byte == 0) return "name holds a zero byte";
        if (byte < 0x20 || byte == 0x7F) return "name holds a control character";
        if (std::strchr(platform::extraPathCharacters(), c) != nullptr) return "name holds a path character";
    }
    if (platform::isReservedFileName(name)) return "name is reserved by the system";
    return std::string();
}

std::string okAnswer() {
    return "OK";
}

std::string errorAnswer(const std::string& reason) {
    return "ERROR " + reason;
}

} // namespace lumoUtils::tool
