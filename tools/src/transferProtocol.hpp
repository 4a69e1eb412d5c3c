// SPDX-License-Identifier: MIT
// The file transfer protocol of lumo serve and lumo send, spoken in lumoUtils packets over TCP or UDP.
//
// Per file: one header packet whose payload is exactly
//     "LUMO-FILE 1\nname=NAME\nsize=BYTES\ncrc32=HHHHHHHH\ncodec=none|generic|fixed\n"
// (BYTES in decimal digits, HHHHHHHH the CRC-32 of the whole file in 8 lowercase hexadecimal digits), then the
// file's bytes in order, at most 1 MiB of them per data packet (none for an empty file), each packet's payload
// being those bytes as they are (none) or the compression library's output for them. Over TCP the server answers
// each header with "READY" or "ERROR reason", the sender sends the data only after READY, and the server answers
// the file with "OK" or "ERROR reason" once it is stored or refused; over UDP nothing is answered and the data
// follows the header at once. With a secret these packets travel sealed (secretChannel.hpp).
#pragma once

#include "codec.hpp"

#include <cstdint>
#include <string>

namespace lumoUtils::tool {

/// The most file bytes one data packet may carry (after decoding).
constexpr std::size_t dataPacketLimit = 1u << 20;
/// The longest header packet taken; a real one (a name of at most 255 bytes) is far shorter.
constexpr std::size_t headerLimit = 4096;
/// The most bytes of plain protocol one packet can hold: a data packet of the codec with the largest worst case.
std::uint64_t plainPacketLimit();

/// What a header packet announces.
struct FileHeader {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    Codec codec = Codec::NONE;
};

/// The header packet's payload for `header`.
std::string buildHeader(const FileHeader& header);

/// Reads a header packet's payload, which must have exactly the form above. False with `error` set otherwise
/// (nothing in `header` is then meaningful).
bool parseHeader(const std::string& payload, FileHeader& header, std::string& error);

/// Why `name` may not be used as a file name inside the receiving folder, or "" when it may: it must not be empty,
/// "." or "..", hold a path separator ('/' or '\\'), a zero byte or any character that this system gives a path
/// meaning (':' and the like on Windows), start with '.' or '-', be other than valid UTF-8, hold a C0 or C1
/// control or a bidirectional control (U+202A to U+202E, U+2066 to U+2069), name a device, or be longer than 255
/// bytes.
std::string nameProblem(const std::string& name);

/// The answer packets.
std::string readyAnswer();
std::string okAnswer();
std::string errorAnswer(const std::string& reason);

} // namespace lumoUtils::tool
