// SPDX-License-Identifier: MIT
// Fuzz target: every decoder path (the exact decoder, the multi-symbol table, speculative segments, slices on
// several threads) against a plain tree walk on any table and stream, failures and partial output included; both
// codecs' decompress on raw bytes with one and several threads, which must agree byte for byte; and round trips
// of the bytes through both codecs, compressed with one and several threads to the same bytes; and the writers
// of slices for threaded compression against one writer, since inputs this short compress on one thread.
#include "encoder.hpp"
#include "exactDecoder.hpp"
#include "fixedFrequencies.hpp"
#include "fuzzInput.hpp"
#include "huffmanTree.hpp"
#include "parallelDecode.hpp"
#include "parallelEncode.hpp"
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
    const auto expected = lumoTest::referenceDecode(stream, root, count, reference);
    std::string walked(count, '\x5A');
    fuzz::require(detail::decode(stream, root, count, walked) == expected && walked == reference,
                  "the tree decoder gives the tree walk's result and bytes");

    // Small lanes and slices make short streams go through many rounds, joins and thread slices.
    using detail::DecodePath;
    // A thread start costs more than the rest of a run, so one slicing only; the unit tests go up to eight.
    const detail::DecodeOptions paths[] = {{DecodePath::EXACT, 1, 1, 1},     {DecodePath::TABLE, 1, 1, 1},
                                           {DecodePath::SEGMENTS, 1, 1, 1},  {DecodePath::SEGMENTS, 1, 7, 1},
                                           {DecodePath::SEGMENTS, 1, 64, 1}, {DecodePath::THREADS, 2, 7, 1}};
    const detail::TableDecoder decoder(*root);
    const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    for (const auto& options : paths) {
        std::string output(count, '\x5A');
        const auto result = detail::decodeWithPath(decoder, bytes, stream.size(), count,
                                                   output.empty() ? nullptr : &output[0], options);
        fuzz::require(result == expected, "every decoder path gives the tree walk's result");
        fuzz::require(output == reference, "every decoder path gives the tree walk's bytes, partial output included");
    }
}

// One thread and several must give the same result and the same bytes, on failures too.
template <typename Codec> void decompressWithThreads(const std::string& input) {
    std::string single = "untouched";
    const auto result = Codec::decompress(input, single);
    for (const unsigned threads : {3u}) {
        std::string several = "untouched";
        fuzz::require(Codec::decompress(input, several, threads) == result, "every thread count gives one result");
        fuzz::require(several == single, "every thread count gives the same bytes");
    }
}

void decompressRaw(const std::string& input) {
    std::string output;
    if (input.size() >= 260 && readLength(input, 256) <= maxCount) {
        const auto result = HuffmanGeneric::decompress(input, output);
        fuzz::require(result != lumoUtils::OUT_OF_MEMORY && output.size() == readLength(input, 256),
                      "generic decompress gives the stored number of bytes");
        decompressWithThreads<HuffmanGeneric>(input);
    }
    if (input.size() >= 4 && readLength(input, 0) <= maxCount) {
        const auto result = HuffmanFixed::decompress(input, output);
        fuzz::require(result != lumoUtils::OUT_OF_MEMORY && output.size() == readLength(input, 0),
                      "fixed decompress gives the stored number of bytes");
        decompressWithThreads<HuffmanFixed>(input);
    }
}

template <typename Codec> void roundTripThrough(const std::string& input, const char* name) {
    std::string packed;
    std::string restored;
    fuzz::require(Codec::compress(input, packed) == lumoUtils::SUCCESS, name);
    fuzz::require(Codec::decompress(packed, restored) == lumoUtils::SUCCESS && restored == input, name);
    for (const unsigned threads : {3u}) {
        std::string packedByThreads;
        fuzz::require(Codec::compress(input, packedByThreads, threads) == lumoUtils::SUCCESS &&
                          packedByThreads == packed,
                      "every thread count compresses to the same bytes");
        fuzz::require(Codec::decompress(packed, restored, threads) == lumoUtils::SUCCESS && restored == input, name);
    }
}

// Layout: one byte that picks how many slices the measured form cuts (two to four), the message. Written with the
// fixed codes, in two slices whose bits come from their counts, and in slices whose bits are measured from their
// bytes.
void compareSliceWriters(const std::string& input) {
    if (input.empty()) return;
    static const detail::PackedCodes codes = [] {
        detail::CodeTable mappings(256);
        detail::buildMappings(detail::buildTree(std::vector<std::uint8_t>(detail::fixedFrequencies.begin(),
                                                                          detail::fixedFrequencies.end())),
                              {}, mappings);
        return detail::PackedCodes(mappings);
    }();
    static const detail::PairLengths pairs(codes);
    const unsigned choice = static_cast<unsigned char>(input[0]);
    const std::string message = input.substr(1);
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    const std::string prefix = "hdr";
    std::string expected = prefix;
    detail::writeStream(message, codes, prefix.size() * 8, expected);

    detail::Slices counted = detail::cutSlices(data, message.size(), 2);
    detail::setBits(counted, detail::countSlices(counted), codes);
    std::string written = prefix;
    detail::writeSlices(counted, codes, written);
    fuzz::require(written == expected, "the counting slice writer gives one writer's bytes");

    detail::Slices measured = detail::cutSlices(data, message.size(), 2 + choice % 3);
    detail::measureSlices(measured, pairs);
    written = prefix;
    detail::writeSlices(measured, codes, written);
    fuzz::require(written == expected, "slices measured from their bytes give one writer's bytes");
}

void roundTrip(const std::string& input) {
    roundTripThrough<HuffmanGeneric>(input, "generic round trip");
    roundTripThrough<HuffmanFixed>(input, "fixed round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    compareDecoders(input);
    decompressRaw(input);
    roundTrip(input);
    compareSliceWriters(input);
    return 0;
}
