// SPDX-License-Identifier: MIT
// Fuzz target: the table decoder against a plain tree walk on any table and stream, both codecs' decompress on
// raw bytes, and round trips of the bytes through both codecs. Without libFuzzer it builds as a replay program that
// runs every file (or every file in every folder) named on its command line.
#include "bitStream.hpp"
#include "huffmanTree.hpp"
#include "referenceCoder.hpp"

#include <lumoUtils/compression.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace lumoUtils::compression::algorithm;

// Bounds the output the harness asks for, so a length field cannot make a run allocate gigabytes.
constexpr std::uint32_t maxCount = 1u << 16;

void check(bool condition) {
    if (!condition) std::abort();
}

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
    check(expected == actual);
    check(reference == fast);
}

void decompressRaw(const std::string& input) {
    std::string output;
    if (input.size() >= 260 && readLength(input, 256) <= maxCount) {
        const auto result = HuffmanGeneric::decompress(input, output);
        check(result != lumoUtils::OUT_OF_MEMORY && output.size() == readLength(input, 256));
    }
    if (input.size() >= 4 && readLength(input, 0) <= maxCount) {
        const auto result = HuffmanFixed::decompress(input, output);
        check(result != lumoUtils::OUT_OF_MEMORY && output.size() == readLength(input, 0));
    }
}

void roundTrip(const std::string& input) {
    std::string packed;
    std::string restored;
    check(HuffmanGeneric::compress(input, packed) == lumoUtils::SUCCESS);
    check(HuffmanGeneric::decompress(packed, restored) == lumoUtils::SUCCESS && restored == input);
    check(HuffmanFixed::compress(input, packed) == lumoUtils::SUCCESS);
    check(HuffmanFixed::decompress(packed, restored) == lumoUtils::SUCCESS && restored == input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    compareDecoders(input);
    decompressRaw(input);
    roundTrip(input);
    return 0;
}

#if defined(LUMO_FUZZ_REPLAY)
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
        } else {
            files.push_back(path);
        }
    }
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::cout << "replayed " << files.size() << " inputs\n";
    return files.empty() ? 1 : 0;
}
#endif
