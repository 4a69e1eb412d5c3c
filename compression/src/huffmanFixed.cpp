// SPDX-License-Identifier: MIT
#include "bitStream.hpp"
#include "codecFormat.hpp"
#include "fixedFrequencies.hpp"
#include "huffmanTree.hpp"
#include "parallelDecode.hpp"

#include <lumoUtils/compression.hpp>

#include <mutex>
#include <optional>

namespace lumoUtils::compression::algorithm {

namespace {

constexpr std::size_t headerSize = 4;

std::once_flag fixedCodesFilled;
// Written once under fixedCodesFilled, read only after it, so every thread sees the finished table.
std::optional<detail::PackedCodes> fixedCodes;

} // namespace

// Defined in this order on purpose: the tree is built at load time from the constant table, before anything can
// call into the class; the code table starts empty and is filled on first use.
std::shared_ptr<HuffmanBase::Node> HuffmanFixed::root =
    detail::buildTree(std::vector<std::uint8_t>(detail::fixedFrequencies.begin(), detail::fixedFrequencies.end()));
std::vector<std::vector<bool>> HuffmanFixed::mappings(256);

void HuffmanFixed::convert(const std::string& input, std::uint64_t startPosition, std::string& output) {
    std::call_once(fixedCodesFilled, [] {
        detail::buildMappings(root, {}, mappings);
        fixedCodes.emplace(mappings);
    });
    detail::writeStream(input, *fixedCodes, startPosition, output);
}

LumoError HuffmanFixed::compress(const std::string& input, std::string& output) {
    if (detail::exceedsLengthField(input.size())) return WRONG_PARAMETERS;
    output.clear();
    detail::appendLength(output, static_cast<std::uint32_t>(input.size()));
    convert(input, std::uint64_t{headerSize} * 8, output);
    return SUCCESS;
}

LumoError HuffmanFixed::decompress(const std::string& input, std::string& output) {
    return decompress(input, output, 1);
}

LumoError HuffmanFixed::decompress(const std::string& input, std::string& output, unsigned threads) {
    if (input.size() < headerSize) return WRONG_PARAMETERS;
    // The tree never changes, so its decoder is made once; the initialisation of a local static is thread-safe.
    static const detail::TableDecoder decoder(*root);
    const std::uint32_t count = detail::readLength(input, 0);
    if (const LumoError result = detail::allocateOutput(count, output); result != SUCCESS) return result;
    return detail::decodeStream(decoder, reinterpret_cast<const unsigned char*>(input.data()) + headerSize,
                                input.size() - headerSize, count, &output[0], threads);
}

} // namespace lumoUtils::compression::algorithm
