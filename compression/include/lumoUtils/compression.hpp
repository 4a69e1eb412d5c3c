// SPDX-License-Identifier: MIT
// Huffman compression of byte strings: a per-input tree stored in the output, or one tree built into the library.
#pragma once

#include <lumoUtils/common.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumoUtils::compression::algorithm {

/// Declares the tree node both codecs share. Trees are built by the library and never changed once finished, so
/// several threads may read one tree at the same time.
class LUMO_COMPRESSION_API HuffmanBase {
public:
    /// One node of a Huffman tree. A leaf has no children and stands for the byte `value`; an inner node has both
    /// children and `value` 0. A code that passes through `left` continues with a 1 bit, through `right` with a 0
    /// bit. Each node owns its children; the tree lives as long as the last pointer to its root.
    struct Node {
        std::uint32_t frequency; ///< Weight: a leaf's byte frequency (1 to 255), or the sum of the children's.
        std::uint8_t value;      ///< The byte a leaf stands for; 0 in inner nodes.
        std::shared_ptr<Node> left;
        std::shared_ptr<Node> right;
    };
};

/// Huffman codec whose tree is made for each input and stored, as a table of 256 scaled byte frequencies, in front
/// of the coded data, so every compressed string can be decompressed on its own.
///
/// Compressed format: 256 bytes of frequencies (byte v is the weight of byte value v, 0 when absent), the
/// uncompressed length as 4 bytes most significant first, then the bit stream: the codes of the bytes one after
/// another, most significant bit of each byte first, padded with 0 bits, and always ending with the byte in which
/// the last code ends (a whole zero byte when the codes fill their last byte exactly). The 260-byte header makes
/// the codec pay off only for inputs well beyond that size.
///
/// All operations are static and share no state; any number of threads may use them at once. The input and the
/// output of one call must be two different strings.
class LUMO_COMPRESSION_API HuffmanGeneric {
public:
    /// Compresses `input` into `output` (replaced).
    /// An empty input gives the 260-byte header alone: 256 zero bytes and the length 00 00 00 00.
    /// When the memory for the output cannot be had, std::bad_alloc reaches the caller and the output is left
    /// holding an unspecified part of the result.
    /// @return SUCCESS; WRONG_PARAMETERS when the input is longer than 0xFFFFFFFF bytes (output unchanged).
    static LumoError compress(const std::string& input, std::string& output);

    /// Compresses as compress(input, output) does, with the same bytes and results, on up to `threads` threads
    /// (0: one per hardware thread; 1: the calling thread only). The input is cut into slices that are counted and
    /// coded at the same time; inputs too small for that to pay are compressed on the calling thread. Returns when
    /// all threads have finished; none is left running.
    static LumoError compress(const std::string& input, std::string& output, unsigned threads);

    /// The most bytes compress can give for any input of `inputSize` bytes: 1.01 * inputSize + 300 rounded down
    /// (260 for an empty input). No input of that size compresses to more, so a buffer of this size holds any
    /// result. Sizes above 0xFFFFFFFF, which compress refuses, give the same formula.
    static std::uint64_t maxCompressedSize(std::uint64_t inputSize);

    /// Decompresses `input`, a string made by compress, into `output` (replaced).
    /// The stored frequency table is taken as it is; a table other than the one the stream was written with
    /// decodes to other bytes or fails the end check. A table of 256 zeros describes no code at all: with a stored
    /// length above 0 the result is WRONG_PARAMETERS (output: that many zero bytes); with a length of 0 the result is
    /// SUCCESS when at most one stream byte follows the header, as for any other table.
    /// @return SUCCESS;
    ///         WRONG_PARAMETERS when the input is shorter than 260 bytes (output unchanged), or when the stream runs
    ///         out before the stored length is decoded or does not end in the byte where the last code ends (one
    ///         byte too many or too few); the output then holds the stored number of bytes: those decoded so far,
    ///         then zero bytes;
    ///         OUT_OF_MEMORY when the memory for the stored number of bytes cannot be obtained (output unchanged).
    static LumoError decompress(const std::string& input, std::string& output);

    /// Decompresses like decompress(input, output), on up to `threads` threads: 0 means one per hardware thread,
    /// 1 the calling thread alone, and more than 64 count as 64. Output and result are those of the one-thread form in
    /// every case, failures included. Inputs too small to gain from threads are decoded on the calling thread; the
    /// threads are started and joined within the call. They decode slices of the stream into buffers that each
    /// hold the most a slice can decode to, and copy each slice into place once the slices before it are joined.
    /// Beyond the output, a call holds at most 64 MiB of such buffers (less when fewer suffice) plus 512 KiB per
    /// thread, whatever the input; while a new output is allocated the other threads fill buffers up to that
    /// bound. When the output string's capacity already holds the stored length, its memory is used again and no
    /// output is allocated (the same holds for the one-thread form).
    static LumoError decompress(const std::string& input, std::string& output, unsigned threads);

private:
    static std::vector<std::uint8_t> calcFrequencies(const std::string& input);
    static void convert(const std::string& input, const std::shared_ptr<HuffmanBase::Node>& root,
                        std::uint64_t startPosition, std::string& output);
};

/// Huffman codec with one tree, the same for every input, built into the library from a table that weights the
/// space, most lower-case letters, the line feed and a few punctuation marks far above the other byte values. Any
/// byte string can be compressed; each rarely used byte value costs 11 bits.
///
/// Compressed format: the uncompressed length as 4 bytes most significant first, then the bit stream as for
/// HuffmanGeneric. An empty input compresses to the 4-byte length alone.
///
/// All operations are static. The tree exists from the moment the library is loaded; the code table is filled
/// once, on the first compress of the process, safely when several threads make that first call at the same time.
/// Any number of threads may compress and decompress at once. The input and the output of one call must be two
/// different strings.
class LUMO_COMPRESSION_API HuffmanFixed {
public:
    /// Compresses `input` into `output` (replaced). Running out of memory raises std::bad_alloc, as for
    /// HuffmanGeneric.
    /// @return SUCCESS; WRONG_PARAMETERS when the input is longer than 0xFFFFFFFF bytes (output unchanged).
    static LumoError compress(const std::string& input, std::string& output);

    /// Compresses as compress(input, output) does, with the same bytes and results, on up to `threads` threads
    /// (0: one per hardware thread; 1: the calling thread only); see HuffmanGeneric's form. The threads first
    /// measure the code bits of their slices, then the output is grown once to its final size (to a capacity of
    /// exactly that size when the output's own capacity is smaller) and the slices are coded into place.
    static LumoError compress(const std::string& input, std::string& output, unsigned threads);

    /// The most bytes compress can give for any input of `inputSize` bytes, exactly: 4 + 11 * inputSize / 8 + 1
    /// (rounded down; 4 for an empty input), which an input made only of byte values with 11-bit codes reaches.
    /// Sizes above 0xFFFFFFFF, which compress refuses, give the same formula.
    static std::uint64_t maxCompressedSize(std::uint64_t inputSize);

    /// Decompresses `input`, a string made by compress, into `output` (replaced).
    /// @return SUCCESS;
    ///         WRONG_PARAMETERS when the input is shorter than 4 bytes (output unchanged), or when the stream runs
    ///         out before the stored length is decoded or does not end in the byte where the last code ends; the
    ///         output then holds the stored number of bytes: those decoded so far, then zero bytes;
    ///         OUT_OF_MEMORY when the memory for the stored number of bytes cannot be obtained (output unchanged).
    static LumoError decompress(const std::string& input, std::string& output);

    /// Decompresses like decompress(input, output), on up to `threads` threads: 0 means one per hardware thread,
    /// 1 the calling thread alone, and more than 64 count as 64. Output and result are those of the one-thread form in
    /// every case, failures included. Inputs too small to gain from threads are decoded on the calling thread; the
    /// threads are started and joined within the call. They decode slices of the stream into buffers that each
    /// hold the most a slice can decode to, and copy each slice into place once the slices before it are joined.
    /// Beyond the output, a call holds at most 64 MiB of such buffers (less when fewer suffice) plus 512 KiB per
    /// thread, whatever the input; while a new output is allocated the other threads fill buffers up to that
    /// bound. When the output string's capacity already holds the stored length, its memory is used again and no
    /// output is allocated (the same holds for the one-thread form).
    static LumoError decompress(const std::string& input, std::string& output, unsigned threads);

private:
    static void convert(const std::string& input, std::uint64_t startPosition, std::string& output);

    static std::shared_ptr<HuffmanBase::Node> root;
    static std::vector<std::vector<bool>> mappings;
};

} // namespace lumoUtils::compression::algorithm
