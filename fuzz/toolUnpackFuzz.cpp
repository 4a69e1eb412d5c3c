// SPDX-License-Identifier: MIT
// Fuzz target: lumo unpack of packed format 2 from any bytes (the byte after the magic is forced to the format-2
// marker: format 1 is one codec stream decoded whole, whose length field alone may ask for 4 GiB). The first byte
// picks one or three threads. The rules:
// - every length is checked before memory is taken for it, so no input makes unpack hold more heap than the bound
//   of its block size, (threads + 2) x 2 blocks + 32 MiB (counted by the test programs' operator new; libFuzzer's
//   memory limit catches a single huge allocation too);
// - a failure leaves nothing at the output; a success leaves exactly the bytes it counted, and packing them again
//   with the input's codec and block size and unpacking that gives them back.
#include "fuzzInput.hpp"
#include "scratchFiles.hpp"

#include "allocationWatch.hpp"

#include "fileIo.hpp"
#include "packFormat.hpp"
#include "packStream.hpp"
#include "progress.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace lumoUtils::tool;

void check(bool condition) {
    if (!condition) std::abort();
}

bool unpackFile(const std::string& from, const std::string& to, unsigned threads, StreamTotals& totals) {
    InputFile input;
    OutputFile output;
    Progress silent("", false);
    std::string error;
    if (!input.open(from, error) || !output.open(to, true, input.info(), error)) return false;
    if (!unpackStream(input, output, threads, totals, error, silent)) {
        output.discard();
        return false;
    }
    return output.commit(error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned threads = (data[0] & 1u) != 0 ? 3 : 1;
    std::string packed(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (packed.size() > magicSize) packed[magicSize] = static_cast<char>(formatTwoMarker);
    const std::string in = fuzz::scratchFile("in.lumo");
    const std::string out = fuzz::scratchFile("out");
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    fuzz::writeFile(in, packed);

    StreamTotals totals;
    bool unpacked = false;
    const std::int64_t peak = allocationWatch::peakDuring([&] { unpacked = unpackFile(in, out, threads, totals); });
    // A header with a block size out of range is refused before any block is read; allow it the largest.
    const unsigned char bits = packed.size() > 6 ? static_cast<unsigned char>(packed[6]) : 0;
    const unsigned boundBits = bits >= minBlockBits && bits <= maxBlockBits ? bits : maxBlockBits;
    const std::size_t bound = (threads + 2) * 2 * (std::size_t{1} << boundBits) + (std::size_t{32} << 20);
    fuzz::require(peak <= static_cast<std::int64_t>(bound),
                  "unpack holds no more heap than the bound of its block size");
    if (!unpacked) {
        check(!std::filesystem::exists(out));
        return 0;
    }
    const std::string original = fuzz::readFile(out);
    check(original.size() == totals.written);

    // A file that unpacked has a valid header: pack the original again the same way and unpack it.
    Codec codec = Codec::NONE;
    unsigned blockBits = 0;
    std::string error;
    check(readStreamHeader(packed.substr(0, streamHeaderSize), codec, blockBits, error));
    {
        InputFile input;
        OutputFile output;
        Progress silent("", false);
        PackSettings settings;
        settings.codec = codec;
        settings.blockBits = blockBits;
        settings.threads = threads;
        StreamTotals again;
        check(input.open(out, error) && output.open(in, true, input.info(), error) &&
              packStream(input, output, settings, again, error, silent) && output.commit(error));
    }
    StreamTotals back;
    check(unpackFile(in, out, threads, back));
    check(fuzz::readFile(out) == original);
    return 0;
}
