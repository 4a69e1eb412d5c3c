// SPDX-License-Identifier: MIT
#include "exactDecoder.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace lumoUtils::compression::algorithm::detail {

ExactDecoder::ExactDecoder(const HuffmanBase::Node& root) {
    // A tree with 256 leaves has 255 inner nodes, so 511 entries hold it without a reallocation.
    nodes_.reserve(511);
    flatten(root, 0);
    if (nodes_[0].leaf) minLength_ = 0;
}

std::uint16_t ExactDecoder::flatten(const HuffmanBase::Node& node, std::uint32_t depth) {
    const auto index = static_cast<std::uint16_t>(nodes_.size());
    // The node takes its index before its children are flattened, which puts the root at 0; an
    // inner node's entry is replaced once both child indexes are known.
    nodes_.push_back(FlatNode{{0, 0}, node.value, true});
    // Trees come from buildTree, whose inner nodes always have both children.
    if (node.left && node.right) {
        const std::uint16_t left = flatten(*node.left, depth + 1);
        const std::uint16_t right = flatten(*node.right, depth + 1);
        nodes_[index] = FlatNode{{right, left}, 0, false};
    } else {
        maxLength_ = std::max(maxLength_, depth);
        minLength_ = std::min(minLength_, depth);
        // The divisor starts at 0 and gcd(0, d) is d, so the first leaf sets it; depths 4 and 6
        // then give 2.
        lengthDivisor_ = std::gcd(lengthDivisor_, depth);
    }
    return index;
}

LumoError ExactDecoder::walk(const unsigned char* stream, std::size_t size, std::uint32_t count, char* output,
                             DecodeState& state) const {
    // An empty stream reads as one zero byte, but can never pass the end check unless nothing is to be produced.
    const std::uint64_t available = size == 0 ? 8 : std::uint64_t{size} * 8;
    const FlatNode* const nodes = nodes_.data();
    std::uint64_t position = state.position;
    std::size_t produced = state.produced;
    LumoError result = SUCCESS;
    // The position stays put here, so from position 0 the end check accepts only a one-byte
    // stream.
    if (nodes[0].leaf) {
        // No bit is read: every byte is the one value.
        if (count > produced) std::memset(output + produced, nodes[0].value, count - produced);
        produced = count;
    }
    for (; produced < count; ++produced) {
        std::uint16_t node = 0;
        while (!nodes[node].leaf) {
            if (position >= available) {
                result = WRONG_PARAMETERS;
                break;
            }
            // Bits run from the most significant down: position 10 is byte 1 shifted right by 5.
            const unsigned bit = size == 0 ? 0u : (stream[position >> 3] >> (7 - (position & 7))) & 1u;
            node = nodes[node].next[bit];
            ++position;
        }
        // The inner break leaves only the bit loop; stopping here keeps an unfinished code from
        // being output or counted.
        if (result != SUCCESS) break;
        output[produced] = static_cast<char>(nodes[node].value);
    }
    state = {position, produced};
    if (result != SUCCESS) return result;
    // Handled apart because size - 1 would wrap around for an empty stream.
    if (size == 0) return count == 0 ? SUCCESS : WRONG_PARAMETERS;
    // Codes ending on a byte boundary need one more byte after them, as writeStream leaves:
    // position 16 requires size 3, position 15 size 2.
    return (position >> 3) == size - 1 ? SUCCESS : WRONG_PARAMETERS;
}

LumoError decode(const std::string& stream, const NodePtr& root, std::uint32_t count, std::string& output) {
    if (!root) return endTestWithoutCodes(stream.size(), count);
    const ExactDecoder decoder(*root);
    return decoder.decode(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), count, &output[0]);
}

} // namespace lumoUtils::compression::algorithm::detail
