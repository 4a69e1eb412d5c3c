// SPDX-License-Identifier: MIT
// The exact decoder: a plain walk of the tree, one stream bit per step, checking every bit against the stream's
// end. It is the reference every faster decoder is tested against, and it decodes the last bytes of every stream.
#pragma once

#include "huffmanTree.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <lumoUtils/common.hpp>

namespace lumoUtils::compression::algorithm::detail {

/// Where a decoding stands: the stream bit at which the next code starts and the bytes decoded before it.
struct DecodeState {
    std::uint64_t position = 0;
    std::size_t produced = 0;
};

/// A flattened copy of one tree, walked bit by bit. Immutable once built, so one decoder may serve several threads.
class ExactDecoder {
public:
    explicit ExactDecoder(const HuffmanBase::Node& root);

    /// Decodes `count` bytes from the stream into output[0..count-1] (output holds at least count bytes).
    /// SUCCESS when the last code ends within the last stream byte, or when count is 0 and the stream is empty;
    /// WRONG_PARAMETERS when a bit is needed past the end or the stream does not end where the last code ends.
    /// After a failure output[0..j-1] hold the j bytes decoded so far; the rest is untouched.
    LumoError decode(const unsigned char* stream, std::size_t size, std::uint32_t count, char* output) const {
        DecodeState state;
        return walk(stream, size, count, output, state);
    }

    /// Continues a decoding from `state`, a code boundary with state.produced bytes in output already, up to
    /// `count` bytes, and leaves state where it stopped (state.produced is j after a failure). Results as decode.
    LumoError walk(const unsigned char* stream, std::size_t size, std::uint32_t count, char* output,
                   DecodeState& state) const;

    /// The flattened tree, root at index 0, for decoders that build their own tables from it.
    struct FlatNode {
        std::uint16_t next[2]; // next[1]: the left child (bit 1), next[0]: the right child (bit 0)
        std::uint8_t value;
        bool leaf;
    };
    const std::vector<FlatNode>& nodes() const { return nodes_; }
    /// The longest code's length; 0 for a one-leaf tree, whose single code is empty.
    std::uint32_t maxLength() const { return maxLength_; }
    /// The shortest code's length; 0 for a one-leaf tree.
    std::uint32_t minLength() const { return minLength_; }
    /// The greatest common divisor of all code lengths (0 for a one-leaf tree): every code boundary of a stream
    /// lies at a multiple of it.
    std::uint32_t lengthDivisor() const { return lengthDivisor_; }

private:
    std::uint16_t flatten(const HuffmanBase::Node& node, std::uint32_t depth);

    std::vector<FlatNode> nodes_;
    std::uint32_t maxLength_ = 0;
    std::uint32_t minLength_ = ~0u;
    std::uint32_t lengthDivisor_ = 0;
};

/// Decodes with the exact decoder for `root`; see ExactDecoder::decode. `output` holds at least count bytes.
LumoError decode(const std::string& stream, const NodePtr& root, std::uint32_t count, std::string& output);

/// The check a decode with no code at all ends with: a stream of at most one byte for no bytes to produce.
inline LumoError endTestWithoutCodes(std::size_t streamSize, std::uint32_t count) {
    return count == 0 && streamSize <= 1 ? SUCCESS : WRONG_PARAMETERS;
}

} // namespace lumoUtils::compression::algorithm::detail
