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

constexpr std::size_t tableSize = 256;
constexpr std::size_t headerSize = tableSize + 4;

} // namespace

std::vector<std::uint8_t> HuffmanGeneric::calcFrequencies(const std::string& input) {
    return detail::scaleCounts(detail::countBytes(reinterpret_cast<const unsigned char*>(input.data()), input.size()));
}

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
    convert(input, detail::buildTree(frequencies), std::uint64_t{headerSize} * 8, output);
    return SUCCESS;
}

LumoError HuffmanGeneric::compress(const std::string& input, std::string& output, unsigned threads) {
    const unsigned slices = detail::sliceCount(input.size(), threads);
    if (slices <= 1 || detail::exceedsLengthField(input.size())) return compress(input, output);
    detail::Slices cut = detail::cutSlices(reinterpret_cast<const unsigned char*>(input.data()), input.size(), slices);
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
