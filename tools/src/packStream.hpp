// SPDX-License-Identifier: MIT
// Packing and unpacking a whole input, block by block, on several threads, in bounded memory.
#pragma once

#include "codec.hpp"

#include <cstdint>
#include <string>

namespace lumoUtils::tool {

class InputFile;
class OutputFile;
class Progress;

/// What a pack or unpack read and wrote.
struct StreamTotals {
    std::uint64_t read = 0;
    std::uint64_t written = 0;
};

/// How pack codes its blocks.
struct PackSettings {
    Codec codec = Codec::GENERIC;
    unsigned blockBits = 20;
    /// Threads that code blocks: 1 codes them on the calling thread; 0 is resolved by the caller.
    unsigned threads = 1;
};

/// How many blocks may be pending at once: pack keeps one more than it has threads, so a worker that finishes
/// finds the next block waiting; unpack one per thread, since each decoding thread also holds the decoder's working
/// memory (about two blocks). Either way, with the block being read, pack and unpack stay within
/// (threads + 2) x 2 block sizes + 32 MiB.
unsigned blocksInFlight(unsigned threads, bool packing);

/// Reads `input` to its end and writes it to `output` in format 2, coding up to `threads` blocks at a time and
/// writing them in order. Does not commit `output`. False with `error` set when reading, coding or writing fails
/// or a stop signal arrived (Windows).
bool packStream(InputFile& input, OutputFile& output, const PackSettings& settings, StreamTotals& totals,
                std::string& error, Progress& progress);

/// Reads a packed file of format 1 or 2 from `input` and writes its original to `output`, decoding format-2 blocks
/// on `threads` threads (1: the calling thread). Every length is checked against the block size before memory is
/// taken for it, and every block's CRC, the total length and the whole CRC are checked; format 1 is one codec
/// stream and is read and decoded whole. Does not commit `output`. False with `error` set on the first mismatch or
/// failure.
bool unpackStream(InputFile& input, OutputFile& output, unsigned threads, StreamTotals& totals, std::string& error,
                  Progress& progress);

} // namespace lumoUtils::tool
