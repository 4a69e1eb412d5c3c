// SPDX-License-Identifier: MIT
#include "bitStream.hpp"

#include <algorithm>
#include <cstring>

namespace lumoUtils::compression::algorithm::detail {

namespace {

// A byte-wise form that compilers turn into one load plus a byte swap, on any host byte order.
inline std::uint64_t load64(const unsigned char* p) {
    return (std::uint64_t{p[0]} << 56) | (std::uint64_t{p[1]} << 48) | (std::uint64_t{p[2]} << 40) |
           (std::uint64_t{p[3]} << 32) | (std::uint64_t{p[4]} << 24) | (std::uint64_t{p[5]} << 16) |
           (std::uint64_t{p[6]} << 8) | std::uint64_t{p[7]};
}

// With a 64-bit window refilled at any bit position, at least 57 bits of it are stream bits.
constexpr std::uint32_t windowBits = 57;
constexpr std::uint32_t tableBits = 12;
constexpr std::uint32_t tableMask = (1u << tableBits) - 1;

} // namespace

TreeDecoder::TreeDecoder(const HuffmanBase::Node& root) {
    nodes_.reserve(511);
    flatten(root, 0);
    if (nodes_[0].leaf) return;
    std::vector<Entry> single(std::size_t{1} << tableBits, Entry{});
    fillTable(single, 0, 0, 0);
    // Pair every code with the one after it when the table bits determine both.
    table_ = single;
    for (std::uint32_t index = 0; index <= tableMask; ++index) {
        const Entry first = single[index];
        if (first.count == 0 || first.length >= tableBits) continue;
        const Entry second = single[(index << first.length) & tableMask];
        if (second.count == 0 || first.length + second.length > tableBits) continue;
        table_[index] =
            Entry{{first.symbols[0], second.symbols[0]}, static_cast<std::uint8_t>(first.length + second.length), 2};
    }
}

std::uint16_t TreeDecoder::flatten(const HuffmanBase::Node& node, std::uint32_t depth) {
    const auto index = static_cast<std::uint16_t>(nodes_.size());
    nodes_.push_back(FlatNode{{0, 0}, node.value, true});
    // Trees come from buildTree, whose inner nodes always have both children.
    if (node.left && node.right) {
        const std::uint16_t left = flatten(*node.left, depth + 1);
        const std::uint16_t right = flatten(*node.right, depth + 1);
        nodes_[index] = FlatNode{{right, left}, 0, false};
    } else {
        maxLength_ = std::max(maxLength_, depth);
    }
    return index;
}

void TreeDecoder::fillTable(std::vector<Entry>& single, std::uint16_t node, std::uint32_t depth,
                            std::uint32_t prefix) const {
    const FlatNode& flat = nodes_[node];
    if (flat.leaf) {
        const std::uint32_t free = tableBits - depth;
        const std::size_t first = std::size_t{prefix} << free;
        std::fill_n(single.begin() + static_cast<std::ptrdiff_t>(first), std::size_t{1} << free,
                    Entry{{flat.value, 0}, static_cast<std::uint8_t>(depth), 1});
        return;
    }
    if (depth == tableBits) {
        single[prefix] = Entry{{static_cast<unsigned char>(node & 0xFF), static_cast<unsigned char>(node >> 8)},
                               static_cast<std::uint8_t>(depth),
                               0};
        return;
    }
    fillTable(single, flat.next[1], depth + 1, (prefix << 1) | 1u);
    fillTable(single, flat.next[0], depth + 1, prefix << 1);
}

LumoError TreeDecoder::decode(const unsigned char* stream, std::size_t size, std::uint32_t count, char* output) const {
    if (nodes_[0].leaf) {
        // No bit is read: every byte is the one value, and the stream must be the single byte the writer made.
        if (count > 0) std::memset(output, nodes_[0].value, count);
        return walk(stream, size, count, output, 0, count);
    }
    std::uint64_t position = 0;
    std::uint32_t produced = 0;
    // Fast part: while 8 whole stream bytes lie ahead, every bit an entry can consume is inside one loaded window,
    // so the stream cannot run out here; the last bytes go through the exact walk below. The tables are read
    // through locals because every store to the output could otherwise alias them and force reloads.
    const std::uint32_t reach = std::max(maxLength_, tableBits);
    if (size >= 8 && reach <= windowBits && count >= 2) {
        const Entry* const table = table_.data();
        const FlatNode* const nodes = nodes_.data();
        const std::size_t lastLoad = size - 8;
        // An entry always writes two bytes; when it decodes one, the second is a placeholder that the next byte
        // overwrites. `kept` remembers what the placeholder replaced, for when the fast part ends right after it.
        bool placeholder = false;
        char kept = 0;
        while (count - produced >= 2 && (position >> 3) <= lastLoad) {
            const std::uint64_t window = load64(stream + (position >> 3)) << (position & 7);
            std::uint32_t used = 0;
            do {
                const Entry entry = table[(window << used) >> (64 - tableBits)];
                if (entry.count != 0) {
                    kept = output[produced + 1];
                    std::memcpy(output + produced, entry.symbols, 2);
                    placeholder = entry.count == 1;
                    produced += entry.count;
                    used += entry.length;
                } else {
                    std::uint32_t node = entry.symbols[0] | (std::uint32_t{entry.symbols[1]} << 8);
                    used += entry.length;
                    while (!nodes[node].leaf) {
                        node = nodes[node].next[(window << used) >> 63];
                        ++used;
                    }
                    output[produced++] = static_cast<char>(nodes[node].value);
                    placeholder = false;
                }
            } while (count - produced >= 2 && used + reach <= windowBits);
            position += used;
        }
        if (placeholder) output[produced] = kept;
    }
    return walk(stream, size, count, output, position, produced);
}

LumoError TreeDecoder::walk(const unsigned char* stream, std::size_t size, std::uint32_t count, char* output,
                            std::uint64_t position, std::uint32_t produced) const {
    // An empty stream reads as one zero byte, but can never pass the end check unless nothing is to be produced.
    const std::uint64_t available = size == 0 ? 8 : std::uint64_t{size} * 8;
    for (; produced < count; ++produced) {
        std::uint16_t node = 0;
        while (!nodes_[node].leaf) {
            if (position >= available) return WRONG_PARAMETERS;
            const unsigned bit = size == 0 ? 0u : (stream[position >> 3] >> (7 - (position & 7))) & 1u;
            node = nodes_[node].next[bit];
            ++position;
        }
        output[produced] = static_cast<char>(nodes_[node].value);
    }
    if (size == 0) return count == 0 ? SUCCESS : WRONG_PARAMETERS;
    return (position >> 3) == size - 1 ? SUCCESS : WRONG_PARAMETERS;
}

LumoError decode(const std::string& stream, const NodePtr& root, std::uint32_t count, std::string& output) {
    if (!root) return endTestWithoutCodes(stream.size(), count);
    const TreeDecoder decoder(*root);
    return decoder.decode(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), count, &output[0]);
}

} // namespace lumoUtils::compression::algorithm::detail
