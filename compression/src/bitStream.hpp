// SPDX-License-Identifier: MIT
// The bit stream both codecs write and read: the code writer (encoder.hpp) and a table-driven decoder.
#pragma once

#include "encoder.hpp"
#include "huffmanTree.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {

/// A decoder for one tree: a flattened copy of the tree plus a lookup table on the first bits of a code, falling
/// back to a walk for longer codes. Immutable once built, so one decoder may serve several threads at once.
class TreeDecoder {
public:
    explicit TreeDecoder(const HuffmanBase::Node& root);

    /// Decodes `count` bytes from the stream into output[0..count-1] (output holds at least count bytes).
    /// SUCCESS when the last code ends within the last stream byte, or when count is 0 and the stream is empty;
    /// WRONG_PARAMETERS when a bit is needed past the end or the stream does not end where the last code ends.
    /// After a failure output[0..j-1] hold the j bytes decoded so far; the rest is untouched.
    LumoError decode(const unsigned char* stream, std::size_t size, std::uint32_t count, char* output) const;

    /// Continues a decoding bit by bit from a code boundary: `produced` bytes are in output already and `position`
    /// is the stream bit where the next code starts. Results and output as for decode.
    LumoError walk(const unsigned char* stream, std::size_t size, std::uint32_t count, char* output,
                   std::uint64_t position, std::uint32_t produced) const;

    /// The flattened tree, root at index 0, for decoders that build their own tables from it.
    struct FlatNode {
        std::uint16_t next[2]; // next[1]: the left child (bit 1), next[0]: the right child (bit 0)
        std::uint8_t value;
        bool leaf;
    };
    const std::vector<FlatNode>& nodes() const { return nodes_; }

private:
    // One lookup decodes up to two bytes whose codes fit together in the table bits. An entry with count 0
    // stands for a longer code: `symbols` then holds the index of the node reached after the table bits.
    struct Entry {
        unsigned char symbols[2];
        std::uint8_t length; // bits the entry consumes
        std::uint8_t count;  // bytes it decodes: 1 or 2, or 0 for a long code
    };

    std::uint16_t flatten(const HuffmanBase::Node& node, std::uint32_t depth);
    void fillTable(std::vector<Entry>& single, std::uint16_t node, std::uint32_t depth, std::uint32_t prefix) const;

    std::vector<FlatNode> nodes_;
    std::vector<Entry> table_;
    std::uint32_t maxLength_ = 0;
};

/// Decodes with a tree walk from `root`; see TreeDecoder::decode. `output` holds at least count bytes.
LumoError decode(const std::string& stream, const NodePtr& root, std::uint32_t count, std::string& output);

/// The check a decode with no code at all ends with: a stream of at most one byte for no bytes to produce.
inline LumoError endTestWithoutCodes(std::size_t streamSize, std::uint32_t count) {
    return count == 0 && streamSize <= 1 ? SUCCESS : WRONG_PARAMETERS;
}

} // namespace lumoUtils::compression::algorithm::detail
