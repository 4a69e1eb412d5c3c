// SPDX-License-Identifier: MIT
// The multi-symbol table decoder: one lookup on the next stream bits yields every whole code those bits hold.
#pragma once

#include "bitWindow.hpp"
#include "exactDecoder.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {

/// A decoder for one tree built on the exact decoder (which it keeps for the last bytes of a stream, where every
/// bit must be checked against the end). Its table is indexed by the next tableBits stream bits; an entry holds
/// every whole code those bits determine, up to maxSymbols of them. Immutable once built, so one decoder may
/// serve several threads at once.
class TableDecoder {
public:
    static constexpr std::uint32_t tableBits = 12;
    static constexpr std::uint32_t maxSymbols = 6;
    /// Steps decoded from one 64-bit window: four entries of at most tableBits bits fit in its 57 sure bits.
    static constexpr std::uint32_t groupSteps = 4;
    /// The most bits one group consumes: its steps, or one long code, whose length fastEnd bounds by the window.
    static constexpr std::uint32_t groupBits = windowBits;
    static_assert(groupSteps * tableBits <= groupBits, "a group's steps fit in one window");
    /// Every step stores a whole entry, so an output needs this many bytes beyond the last decoded one.
    static constexpr std::size_t stepBytes = 8;
    /// Room a group needs in its output before it starts.
    static constexpr std::size_t groupRoom = (groupSteps - 1) * maxSymbols + stepBytes;

    /// The symbols are stored first, so one 8-byte store writes them all; bytes past `count` are scratch that
    /// the next step overwrites. An entry with count 0 starts a code longer than tableBits: length is 0 and
    /// symbols[0..1] hold the index of the node reached after the table bits.
    struct Entry {
        unsigned char symbols[maxSymbols];
        std::uint8_t length; // bits the entry consumes
        std::uint8_t count;  // whole codes it decodes
    };
    static_assert(sizeof(Entry) == stepBytes, "an entry is stored whole");

    explicit TableDecoder(const HuffmanBase::Node& root);

    const ExactDecoder& exact() const { return exact_; }
    /// A one-leaf tree reads no bits at all; everything goes to the exact decoder.
    bool readsBits() const { return !table_.empty(); }
    std::uint32_t minLength() const { return exact_.minLength(); }

    /// The first bit position at which no fast step may start: a step started before it reads 8 whole stream
    /// bytes, and the bits after its last code still hold seven more codes, so the exact tail that follows always
    /// overwrites the scratch bytes the fast steps left behind the last decoded byte.
    std::uint64_t fastEnd(std::size_t size) const;

    /// The most bytes a run of fast steps over `bits` stream bits can write, scratch included.
    std::size_t outputBound(std::uint64_t bits) const;

    /// Decodes `count` bytes into output exactly as exact().decode does, with the same result and partial output.
    LumoError decode(const unsigned char* stream, std::size_t size, std::uint32_t count, char* output) const;

    /// Continues a decoding from `state` with fast steps into out (which has `capacity` bytes) while steps start
    /// before `end` and a group has room, then returns where it stopped.
    DecodeState run(const unsigned char* stream, std::uint64_t end, DecodeState state, unsigned char* out,
                    std::size_t capacity) const;

    /// Ends a decoding from `state`: fast steps up to fastEnd, then the exact bit-by-bit walk and end check;
    /// state is left where the decoding stopped.
    LumoError finish(const unsigned char* stream, std::size_t size, std::uint32_t count, char* output,
                     DecodeState& state) const;

    /// Decodes the one code starting at `position` (before fastEnd) into value; returns its length.
    std::uint32_t decodeOne(const unsigned char* stream, std::uint64_t position, unsigned char& value) const;

    /// One fast step at `position` into out: the loop body of every fast decoder, kept inline so lanes can run it
    /// side by side. The tables are passed as plain pointers, since a store through out could otherwise alias them.
    struct Tables {
        const Entry* entries;
        const ExactDecoder::FlatNode* nodes;
    };
    Tables tables() const { return {table_.data(), exact_.nodes().data()}; }

    static void group(Tables tables, const unsigned char* stream, std::uint64_t& position, unsigned char*& out) {
        const std::uint64_t window = windowAt(stream, position);
        std::uint32_t used = 0;
        for (std::uint32_t step = 0; step < groupSteps; ++step) {
            const Entry entry = tables.entries[(window << used) >> (64 - tableBits)];
            std::memcpy(out, &entry, stepBytes);
            out += entry.count;
            used += entry.length;
        }
        // A long code stops the group where it starts: every later step looks it up again and consumes nothing.
        // The next group then begins with it and walks it here.
        if (used == 0) {
            // Returned packed rather than through a reference, so the cursor never has to live in memory.
            const std::uint32_t code = longCode(tables, window);
            *out++ = static_cast<unsigned char>(code);
            used = code >> 8;
        }
        position += used;
    }

private:
    /// The long code at the start of window: its byte value in the low 8 bits, its length above them.
    static std::uint32_t longCode(Tables tables, std::uint64_t window);
    void fillSingle(std::vector<Entry>& single, std::uint16_t node, std::uint32_t depth, std::uint32_t prefix);

    ExactDecoder exact_;
    std::vector<Entry> table_;
    std::vector<Entry> single_; // one code per entry, for the steps that must stop at every code boundary
};

/// The most bytes fast steps over `bits` stream bits can write with codes of at least minLength bits: one byte per
/// shortest code, for the bits plus the window the last step may read past them, plus the room a group of steps
/// writes beyond its last byte.
std::size_t outputBound(std::uint64_t bits, std::uint32_t minLength);

} // namespace lumoUtils::compression::algorithm::detail
