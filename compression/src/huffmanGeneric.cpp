// SPDX-License-Identifier: MIT
#include "bitStream.hpp"
#include "codecFormat.hpp"
#include "huffmanTree.hpp"
#include "parallelDecode.hpp"

#include <lumoUtils/compression.hpp>

#include <array>

namespace lumoUtils::compression::algorithm {

namespace {

constexpr std::size_t tableSize = 256;
constexpr std::size_t headerSize = tableSize + 4;

} // namespace

std::vector<std::uint8_t> HuffmanGeneric::calcFrequencies(const std::string& input) {
    // Four partial counts let consecutive equal bytes update different counters instead of waiting on each other.
    std::array<std::array<std::uint32_t, tableSize>, 4> partial{};
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t size = input.size();
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++partial[0][in[i]];
        ++partial[1][in[i + 1]];
        ++partial[2][in[i + 2]];
        ++partial[3][in[i + 3]];
    }
    for (; i < size; ++i)
        ++partial[0][in[i]];

    std::array<std::uint32_t, tableSize> counts{};
    std::uint32_t largest = 0;
    for (std::size_t v = 0; v < tableSize; ++v) {
        counts[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
        if (counts[v] > largest) largest = counts[v];
    }
    std::vector<std::uint8_t> frequencies(tableSize, 0);
    if (largest == 0) return frequencies;
    for (std::size_t v = 0; v < tableSize; ++v) {
        if (counts[v] == 0) continue;
        // Divide first, then scale, each rounded to double: the stored table, and with it the tree, depend on it.
        const double share = static_cast<double>(counts[v]) / static_cast<double>(largest);
        const double scaled = share * 255.0;
        const auto entry = static_cast<std::uint8_t>(scaled);
        frequencies[v] = entry == 0 ? 1 : entry;
    }
    return frequencies;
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

    if (const LumoError result = detail::allocateOutput(count, output); result != SUCCESS) return result;
    if (!root) return detail::endTestWithoutCodes(streamSize, count);
    // The tables of the fast decoders take longer to build than a short stream takes to walk.
    if (streamSize < detail::tableMinimum)
        return detail::TreeDecoder(*root).decode(stream, streamSize, count, &output[0]);
    const detail::TableDecoder decoder(*root);
    return detail::decodeStream(decoder, stream, streamSize, count, &output[0], threads);
}

} // namespace lumoUtils::compression::algorithm
