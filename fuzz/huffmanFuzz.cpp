// SPDX-License-Identifier: MIT
// Fuzz target: the table decoder against a plain tree walk on any table and stream, both codecs' decompress on
// raw bytes, and round trips of the bytes through both codecs.
#include "bitStream.hpp"
#include "fuzzInput.hpp"
#include "huffmanTree.hpp"
#include "referenceCoder.hpp"

#include <lumoUtils/compression.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace lumoUtils::compression::algorithm;

// Bounds the output the harness asks for, so a length field cannot make a run allocate gigabytes.
constexpr std::uint32_t maxCount = 1u << 20;

std::uint32_t readLength(const std::string& bytes, std::size_t offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Layout: 256 frequencies, a 2-byte count, the stream.
void compareDecoders(const std::string& input) {
    if (input.size() < 258) return;
    const std::vector<std::uint8_t> frequencies(input.begin(), input.begin() + 256);
    const detail::NodePtr root = detail::buildTree(frequencies);
    if (!root) return;
    const std::uint32_t count =
        (std::uint32_t{static_cast<unsigned char>(input[256])} << 8) | static_cast<unsigned char>(input[257]);
    const std::string stream = input.substr(258);
    std::string reference(count, '\x5A');
    std::string fast(count, '\x5A');
    const auto expected = lumoTest::referenceDecode(stream, root, count, reference);
    const auto actual = detail::decode(stream, root, count, fast);
    fuzz::require(expected == actual, "the table decoder gives the tree walk's result");
    fuzz::require(reference == fast, "the table decoder gives the tree walk's bytes");
}

void decompressRaw(const std::string& input) {
    std::string output;
    if (input.size() >= 260 && readLength(input, 256) <= maxCount) {
        const auto result = HuffmanGeneric::decompress(input, output);
        fuzz::require(result != lumoUtils::OUT_OF_MEMORY && output.size() == readLength(input, 256),
                      "generic decompress gives the stored number of bytes");
    }
    if (input.size() >= 4 && readLength(input, 0) <= maxCount) {
        const auto result = HuffmanFixed::decompress(input, output);
        fuzz::require(result != lumoUtils::OUT_OF_MEMORY && output.size() == readLength(input, 0),
                      "fixed decompress gives the stored number of bytes");
    }
}

void roundTrip(const std::string& input) {
    std::string packed;
    std::string restored;
    fuzz::require(HuffmanGeneric::compress(input, packed) == lumoUtils::SUCCESS, "generic compress succeeds");
    fuzz::require(HuffmanGeneric::decompress(packed, restored) == lumoUtils::SUCCESS && restored == input,
                  "generic round trip");
    fuzz::require(HuffmanFixed::compress(input, packed) == lumoUtils::SUCCESS, "fixed compress succeeds");
    fuzz::require(HuffmanFixed::decompress(packed, restored) == lumoUtils::SUCCESS && restored == input,
                  "fixed round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    compareDecoders(input);
    decompressRaw(input);
    roundTrip(input);
    return 0;
}
