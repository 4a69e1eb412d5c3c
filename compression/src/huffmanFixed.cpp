// SPDX-License-Identifier: MIT
#include "codecFormat.hpp"
#include "encoder.hpp"
#include "exactDecoder.hpp"
#include "fixedFrequencies.hpp"
#include "huffmanTree.hpp"
#include "parallelDecode.hpp"
#include "parallelEncode.hpp"

#include <lumoUtils/compression.hpp>

#include <mutex>
#include <optional>

namespace lumoUtils::compression::algorithm {

namespace {

constexpr std::size_t headerSize = 4;

std::once_flag fixedCodesFilled;
// Written once under fixedCodesFilled, read only after it, so every thread sees the finished table.
std::optional<detail::PackedCodes> fixedCodes;
std::once_flag fixedPairsMade;
std::optional<detail::PairLengths> fixedPairs; // likewise under fixedPairsMade; only threaded compression needs it

// Fills the code table from the fixed tree on first use, and gives its packed form.
const detail::PackedCodes& filledCodes(const detail::NodePtr& root, detail::CodeTable& mappings) {
    std::call_once(fixedCodesFilled, [&root, &mappings] {
        detail::buildMappings(root, {}, mappings);
        fixedCodes.emplace(mappings);
    });
    return *fixedCodes;
}

const detail::PairLengths& pairLengths(const detail::PackedCodes& codes) {
    std::call_once(fixedPairsMade, [&codes] { fixedPairs.emplace(codes); });
    return *fixedPairs;
}

} // namespace

// Defined in this order on purpose: the tree is built at load time from the constant table, before anything can
// call into the class; the code table starts empty and is filled on first use.
std::shared_ptr<HuffmanBase::Node> HuffmanFixed::root =
    detail::buildTree(std::vector<std::uint8_t>(detail::fixedFrequencies.begin(), detail::fixedFrequencies.end()));
std::vector<std::vector<bool>> HuffmanFixed::mappings(256);

void HuffmanFixed::convert(const std::string& input, std::uint64_t startPosition, std::string& output) {
    detail::writeStream(input, filledCodes(root, mappings), startPosition, output);
}

LumoError HuffmanFixed::compress(const std::string& input, std::string& output) {
    if (detail::exceedsLengthField(input.size())) return WRONG_PARAMETERS;
    output.clear();
    detail::appendLength(output, static_cast<std::uint32_t>(input.size()));
    convert(input, std::uint64_t{headerSize} * 8, output);
    return SUCCESS;
}

LumoError HuffmanFixed::compress(const std::string& input, std::string& output, unsigned threads) {
    const unsigned slices = detail::sliceCount(input.size(), threads);
    if (slices <= 1 || detail::exceedsLengthField(input.size())) return compress(input, output);
    const detail::PackedCodes& codes = filledCodes(root, mappings);
    output.clear();
    detail::appendLength(output, static_cast<std::uint32_t>(input.size()));
    detail::Slices cut = detail::cutSlices(reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                                           detail::piecesFor(input.size(), slices), slices);
    detail::measureSlices(cut, pairLengths(codes));
    detail::writeSlices(cut, codes, output);
    return SUCCESS;
}

std::uint64_t HuffmanFixed::maxCompressedSize(std::uint64_t inputSize) {
    // 220 byte values have the longest code, 11 bits; the stream of n such bytes is 11n / 8 + 1 bytes. Written so
    // that no size overflows.
    if (inputSize == 0) return headerSize;
    constexpr std::uint64_t longest = 11;
    return headerSize + inputSize / 8 * longest + inputSize % 8 * longest / 8 + 1;
}

LumoError HuffmanFixed::decompress(const std::string& input, std::string& output) {
    return decompress(input, output, 1);
}

LumoError HuffmanFixed::decompress(const std::string& input, std::string& output, unsigned threads) {
    if (input.size() < headerSize) return WRONG_PARAMETERS;
    // The tree never changes, so its decoder is made once; the initialisation of a local static is thread-safe.
    static const detail::TableDecoder decoder(*root);
    const std::uint32_t count = detail::readLength(input, 0);
    return detail::decompressStream(decoder, reinterpret_cast<const unsigned char*>(input.data()) + headerSize,
                                    input.size() - headerSize, count, output, threads);
}

} // namespace lumoUtils::compression::algorithm
