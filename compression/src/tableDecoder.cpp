// SPDX-License-Identifier: MIT
#include "tableDecoder.hpp"

#include <algorithm>

namespace lumoUtils::compression::algorithm::detail {

namespace {

// Turns a flattened Huffman tree into lookup tables and runs the fast decoding loop over them. The
// constructor fills single_ with one code per entry, then chains those entries into table_, so the
// second pass depends on the first. Decoding takes groups of table steps while stream and output
// leave room, then hands its state to the exact walk, which gives the final result. Codes longer
// than the index continue bit by bit from the node stored in their entry.
constexpr std::uint32_t tableMask = (1u << TableDecoder::tableBits) - 1;

// Requires an entry with count 0, whose first two symbols hold a node index, low byte first. The
// returned length includes the table bits already passed.
std::uint32_t walkFrom(TableDecoder::Tables tables, std::uint64_t window, const TableDecoder::Entry& entry,
                       unsigned char& value) {
    std::uint32_t node = entry.symbols[0] | (std::uint32_t{entry.symbols[1]} << 8);
    std::uint32_t used = TableDecoder::tableBits;
    while (!tables.nodes[node].leaf) {
        node = tables.nodes[node].next[(window << used) >> 63];
        ++used;
    }
    value = tables.nodes[node].value;
    return used;
}

} // namespace

TableDecoder::TableDecoder(const HuffmanBase::Node& root) : exact_(root) {
    // Both tables stay empty for a one-leaf tree, so readsBits() is false and fastEnd gives 0.
    if (exact_.nodes()[0].leaf) return;
    single_.assign(std::size_t{1} << tableBits, Entry{});
    fillSingle(single_, 0, 0, 0);
    // Each entry takes codes one after another for as long as the index bits still hold the next code whole.
    table_.assign(single_.size(), Entry{});
    for (std::uint32_t index = 0; index <= tableMask; ++index) {
        const Entry& first = single_[index];
        if (first.count == 0) {
            table_[index] = first;
            continue;
        }
        Entry entry{};
        std::uint32_t used = 0;
        while (entry.count < maxSymbols) {
            // The shift brings in zeros from below, so the length check must reject a code that
            // needs them. With the codes l=1, o=01, e=001, h=000, index 000001110100 gives h, e,
            // l, l, o in 10 bits; the next lookup finds h, but 10 + 3 exceeds 12.
            const Entry& next = single_[(index << used) & tableMask];
            if (next.count == 0 || used + next.length > tableBits) break;
            entry.symbols[entry.count++] = next.symbols[0];
            used += next.length;
        }
        entry.length = static_cast<std::uint8_t>(used);
        table_[index] = entry;
    }
}

void TableDecoder::fillSingle(std::vector<Entry>& single, std::uint16_t node, std::uint32_t depth,
                              std::uint32_t prefix) {
    const ExactDecoder::FlatNode& flat = exact_.nodes()[node];
    if (flat.leaf) {
        const std::uint32_t free = tableBits - depth;
        Entry entry{};
        entry.symbols[0] = flat.value;
        entry.length = static_cast<std::uint8_t>(depth);
        entry.count = 1;
        // A short code owns each index that begins with it: 001 leaves 9 free bits and fills
        // entries 512 to 1023.
        std::fill_n(single.begin() + (std::ptrdiff_t{prefix} << free), std::size_t{1} << free, entry);
        return;
    }
    // Leaves are tested first, so a code of exactly tableBits bits still gets a direct entry.
    if (depth == tableBits) {
        Entry entry{};
        entry.symbols[0] = static_cast<unsigned char>(node & 0xFF);
        entry.symbols[1] = static_cast<unsigned char>(node >> 8);
        single[prefix] = entry;
        return;
    }
    fillSingle(single, flat.next[1], depth + 1, (prefix << 1) | 1u);
    fillSingle(single, flat.next[0], depth + 1, prefix << 1);
}

std::uint32_t TableDecoder::longCode(Tables tables, std::uint64_t window) {
    const Entry& entry = tables.entries[window >> (64 - tableBits)];
    unsigned char value = 0;
    const std::uint32_t used = walkFrom(tables, window, entry, value);
    return value | (used << 8);
}

std::uint64_t TableDecoder::fastEnd(std::size_t size) const {
    // A code must fit in one window; trees from buildTree stay far below that, but a fast step must never read
    // beyond it.
    if (!readsBits() || exact_.maxLength() > windowBits) return 0;
    // For 100 bytes and a longest code of 11 bits, the reserve is 141 and the result 800 - 141 =
    // 659.
    const std::uint64_t reserve = 64 + std::uint64_t{7} * exact_.maxLength();
    const std::uint64_t bits = std::uint64_t{size} * 8;
    return bits > reserve ? bits - reserve : 0;
}

std::size_t outputBound(std::uint64_t bits, std::uint32_t minLength) {
    // A minLength of 0 counts as 1, which avoids a division by zero.
    return static_cast<std::size_t>((bits + windowBits) / std::max(minLength, 1u)) + TableDecoder::groupRoom;
}

std::size_t TableDecoder::outputBound(std::uint64_t bits) const {
    return detail::outputBound(bits, minLength());
}

std::uint32_t TableDecoder::decodeOne(const unsigned char* stream, std::uint64_t position, unsigned char& value) const {
    const std::uint64_t window = windowAt(stream, position);
    // Uses single_ rather than table_, since an entry with several codes would move past the first
    // boundary.
    const Entry& entry = single_[window >> (64 - tableBits)];
    if (entry.count != 0) {
        value = entry.symbols[0];
        return entry.length;
    }
    return walkFrom(tables(), window, entry, value);
}

DecodeState TableDecoder::run(const unsigned char* stream, std::uint64_t end, DecodeState state, unsigned char* out,
                              std::size_t capacity) const {
    // Testing capacity first keeps the subtraction from wrapping around.
    if (capacity < groupRoom || state.produced > capacity - groupRoom) return state;
    const Tables local = tables();
    unsigned char* cursor = out + state.produced;
    unsigned char* const last = out + (capacity - groupRoom);
    std::uint64_t position = state.position;
    while (position < end && cursor <= last)
        group(local, stream, position, cursor);
    return {position, static_cast<std::size_t>(cursor - out)};
}

LumoError TableDecoder::finish(const unsigned char* stream, std::size_t size, std::uint32_t count, char* output,
                               DecodeState& state) const {
    // A count below groupRoom skips the fast steps and leaves the whole output to the exact walk.
    state = run(stream, fastEnd(size), state, reinterpret_cast<unsigned char*>(output), count);
    return exact_.walk(stream, size, count, output, state);
}

LumoError TableDecoder::decode(const unsigned char* stream, std::size_t size, std::uint32_t count, char* output) const {
    DecodeState state;
    return finish(stream, size, count, output, state);
}

} // namespace lumoUtils::compression::algorithm::detail
