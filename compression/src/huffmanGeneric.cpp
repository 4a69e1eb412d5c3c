// SPDX-License-Identifier: MIT
#include "codecFormat.hpp"
#include "encoder.hpp"
#include "exactDecoder.hpp"
#include "histogram.hpp"
#include "huffmanTree.hpp"
#include "parallelDecode.hpp"
#include "parallelEncode.hpp"

#include <lumoUtils/compression.hpp>

namespace lumoUtils::compression::algorithm {

namespace {

// The compressed form starts with 256 weight bytes indexed by byte value, then the four length
// bytes at offset 256, so the code stream begins at byte 260.
constexpr std::size_t tableSize = 256;
constexpr std::size_t headerSize = tableSize + 4;

} // namespace

// Every byte value that occurs gets a weight of at least 1, so buildTree gives it a leaf. With
// counts 1000 and 1 the weights are 255 and 1, as 0.255 truncates to 0 and is raised.
std::vector<std::uint8_t> HuffmanGeneric::calcFrequencies(const std::string& input) {
    return detail::scaleCounts(detail::countBytes(reinterpret_cast<const unsigned char*>(input.data()), input.size()));
}

// root must not be null, since buildMappings reads it at once. A tree of one leaf yields an empty
// code, and writeStream then appends a single zero byte.
void HuffmanGeneric::convert(const std::string& input, const std::shared_ptr<HuffmanBase::Node>& root,
                             std::uint64_t startPosition, std::string& output) {
    detail::CodeTable mappings(tableSize);
    detail::buildMappings(root, {}, mappings);
    detail::writeStream(input, detail::PackedCodes(mappings), startPosition, output);
}

LumoError HuffmanGeneric::compress(const std::string& input, std::string& output) {
    if (detail::exceedsLengthField(input.size())) return WRONG_PARAMETERS;
    const std::vector<std::uint8_t> frequencies = calcFrequencies(input);
    output.assign(frequencies.begin(), frequencies.end());
    detail::appendLength(output, static_cast<std::uint32_t>(input.size()));
    // An empty input has an all-zero table and so no tree; its stream is empty.
    if (input.empty()) return SUCCESS;
    // The start of 2080 bits matches the 260 bytes already in output, as writeStream requires.
    convert(input, detail::buildTree(frequencies), std::uint64_t{headerSize} * 8, output);
    return SUCCESS;
}

LumoError HuffmanGeneric::compress(const std::string& input, std::string& output, unsigned threads) {
    const unsigned slices = detail::sliceCount(input.size(), threads);
    if (slices <= 1 || detail::exceedsLengthField(input.size())) return compress(input, output);
    detail::Slices cut = detail::cutSlices(reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                                           detail::piecesFor(input.size(), slices), slices);
    const std::vector<detail::ByteCounts> counts = detail::countSlices(cut);
    detail::ByteCounts total{};
    for (const detail::ByteCounts& sliceCounts : counts)
        detail::addCounts(total, sliceCounts);
    const std::vector<std::uint8_t> frequencies = detail::scaleCounts(total);
    output.assign(frequencies.begin(), frequencies.end());
    detail::appendLength(output, static_cast<std::uint32_t>(input.size()));
    detail::CodeTable mappings(tableSize);
    detail::buildMappings(detail::buildTree(frequencies), {}, mappings);
    const detail::PackedCodes codes(mappings);
    detail::setBits(cut, counts, codes);
    detail::writeSlices(cut, codes, output);
    return SUCCESS;
}

// How far past 8 bits a byte the stream can go. Let K_v be the count of byte value v in an input of n bytes, M the
// largest count, r = M / 255, f_v the stored frequency and L_v the length of v's code; the stream has
// B = sum K_v L_v bits, so B - 8n = sum K_v (L_v - 8).
// - The tree is a Huffman tree for the weights f, so sum f_v L_v <= 8 sum f_v: eight bits for every value is a
//   code too. Hence sum f_v (L_v - 8) <= 0.
// - A code no longer than 8 bits adds nothing: if no code is longer, B <= 8n.
// - Otherwise, f_v = trunc(255 K_v / M) (raised to 1 when it came out 0) gives K_v < r (f_v + 1) for every v,
//   and K_v >= r f_v for every v not raised. No raised value has a code shorter than 8 bits then: a node below
//   depth 8 with two leaves weighs at least 2, and a Huffman tree puts no leaf of weight 1 above it.
//   So B - 8n <= r (sum f_v (L_v - 8) + X), X = sum over non-raised v with L_v > 8 of (L_v - 8): the counts of
//   long codes may lie up to r above what their frequencies say, while short codes get at least what theirs say.
// - With n >= r (sum of the f_v not raised), B - 8n <= n * (sum f_v (L_v - 8) + X) / (sum of those f_v). That
//   quotient depends on the table alone; over tables searched for it (two weights in any mix with one 255,
//   random tables, and hill-climbing from the worst) it stayed below 0.002, against the 0.08 allowed here:
//   1.01n bytes hold 8.08n bits. The rest covers the header (260 bytes), the last stream byte and the double
//   rounding of the scaling (a relative error of 2^-52, far below one count in 255).
std::uint64_t HuffmanGeneric::maxCompressedSize(std::uint64_t inputSize) {
    if (inputSize == 0) return headerSize;
    return inputSize + inputSize / 100 + 300;
}

LumoError HuffmanGeneric::decompress(const std::string& input, std::string& output) {
    return decompress(input, output, 1);
}

LumoError HuffmanGeneric::decompress(const std::string& input, std::string& output, unsigned threads) {
    if (input.size() < headerSize) return WRONG_PARAMETERS;
    const auto* table = reinterpret_cast<const unsigned char*>(input.data());
    const detail::NodePtr root = detail::buildTree(std::vector<std::uint8_t>(table, table + tableSize));
    const std::uint32_t count = detail::readLength(input, tableSize);
    const auto* stream = table + headerSize;
    const std::size_t streamSize = input.size() - headerSize;

    // The tables of the fast decoders take longer to build than a short stream takes to walk.
    if (!root || streamSize < detail::tableMinimum) {
        if (const LumoError result = detail::allocateOutput(count, output); result != SUCCESS) return result;
        if (!root) return detail::endTestWithoutCodes(streamSize, count);
        return detail::ExactDecoder(*root).decode(stream, streamSize, count, &output[0]);
    }
    const detail::TableDecoder decoder(*root);
    return detail::decompressStream(decoder, stream, streamSize, count, output, threads);
}

} // namespace lumoUtils::compression::algorithm
