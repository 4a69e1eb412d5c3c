// SPDX-License-Identifier: MIT
// lumo pack and lumo unpack.
#include "commands.hpp"

#include "codec.hpp"
#include "commandLine.hpp"
#include "crc32.hpp"
#include "fileIo.hpp"
#include "packFormat.hpp"
#include "progress.hpp"
#include "toolText.hpp"

#include <chrono>
#include <cstdio>

namespace lumoUtils::tool {
namespace {

using argParser::Variable;
using Clock = std::chrono::steady_clock;

// Packs and unpacks one file, holding the whole input and the whole result in memory. Packing
// reads, encodes and then writes a header and the coded data; unpacking takes the header off,
// tests the stored length, decodes and compares the CRC before it writes. Output is therefore
// written only once every earlier step has succeeded. Both commands settle their arguments and the
// output name before they read any data, and end with a line of sizes and speed.
const std::string packSuffix = ".lumo";

// The sizes come in the order the data flowed, so they are swapped for unpack to keep the ratio
// packed/original: packing 1000 bytes to 400 and unpacking them again both show 0.400. The speed
// is based on the original size in both directions. An empty original shows 0 instead of dividing
// by zero. The line goes to standard error because standard output may carry the data.
void reportSizes(const std::string& command, const std::string& from, const std::string& to, std::uint64_t inBytes,
                 std::uint64_t outBytes, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t original = command == "pack" ? inBytes : outBytes;
    const std::uint64_t packed = command == "pack" ? outBytes : inBytes;
    const double ratio = original > 0 ? static_cast<double>(packed) / static_cast<double>(original) : 0.0;
    std::fprintf(stderr, "%s: %s -> %s: %llu -> %llu bytes, packed/original %.3f, %.1f MB/s\n", command.c_str(),
                 from == "-" ? "(standard input)" : from.c_str(), to == "-" ? "(standard output)" : to.c_str(),
                 static_cast<unsigned long long>(inBytes), static_cast<unsigned long long>(outBytes), ratio,
                 megabytesPerSecond(original, seconds));
}

} // namespace

int packCommand(const std::vector<std::string>& words) {
    Variable<std::string> codecOption("codec", "", "codec", false, false, "generic");
    Variable<std::string> outputOption("output", "", "output file");
    Variable<bool> forceOption("force", "", "replace an existing output");
    CommandLine line("pack", "lumo pack [--codec generic|fixed] [--output OUT] FILE [--force]",
                     "Compresses FILE into OUT (default FILE.lumo; FILE - reads standard input and, without --output,\n"
                     "writes standard output). Inputs of 4 GiB and more are refused.");
    line.describe(codecOption, "--codec generic|fixed",
                  "generic: a tree per input; fixed: the built-in tree "
                  "(default generic)");
    line.describe(outputOption, "--output OUT", "where to write the packed file");
    line.describe(forceOption, "--force", "replace OUT if it exists");
    if (const int status = line.parse(words); status != EXIT_OK || line.helpAsked())
        return line.helpAsked() ? line.printUsage() : status;
    if (line.operands().size() != 1) return line.usageError("expects one FILE");

    Codec codec = Codec::NONE;
    // NONE is refused even if its name is known, because the packed header has codec bytes for
    // generic and fixed only.
    if (!codecFromName(line.text(codecOption), codec) || codec == Codec::NONE)
        return line.usageError("unknown codec '" + line.text(codecOption) + "' (generic or fixed)");
    const std::string input = line.operands()[0];
    if (input.empty()) return line.usageError("FILE is empty");
    // An --output that was given but is empty is kept here, so that the next test can refuse it.
    // Without the option, "-" stays "-" and "a.txt" becomes "a.txt.lumo".
    const std::string output = outputOption.isSet() || !line.text(outputOption).empty() ? line.text(outputOption)
                               : input == "-"                                           ? std::string("-")
                                                                                        : input + packSuffix;
    if (output.empty()) return line.usageError("--output is empty");
    const bool force = forceOption.getValue();
    // Fails before any reading or compressing is done. writeOutput() gets `force` too, since the
    // file can appear while the work runs.
    if (output != "-" && !force && pathExists(output))
        return line.fail(EXIT_FAILED, output + " exists (use --force to replace it)");

    const auto start = Clock::now();
    std::string original;
    std::string error;
    {
        Progress reading("pack: reading");
        // packLimit is one byte short of 4 GiB, the largest length a 32-bit field can hold.
        if (!readInput(input, packLimit, original, error, reading)) return line.fail(EXIT_FAILED, error);
    }
    std::string coded;
    if (const LumoError result = encode(codec, original, coded); result != SUCCESS)
        return line.fail(EXIT_FAILED, "compression failed (" + resultName(result) + ")");
    // The CRC covers the original, not the coded data, so unpack can check its final result.
    const std::string header = packHeader(codec, crc32(original));
    {
        Progress writing("pack: writing");
        if (!writeOutput(output, force, header, coded, error, writing)) return line.fail(EXIT_FAILED, error);
    }
    reportSizes("pack", input, output, original.size(), header.size() + coded.size(), start);
    return EXIT_OK;
}

int unpackCommand(const std::vector<std::string>& words) {
    Variable<std::string> outputOption("output", "", "output file");
    Variable<bool> forceOption("force", "", "replace an existing output");
    CommandLine line("unpack", "lumo unpack [--output OUT] FILE [--force]",
                     "Restores the original of a packed FILE into OUT (default: FILE without its .lumo suffix; FILE -\n"
                     "reads standard input and, without --output, writes standard output). The magic, the codec's\n"
                     "stored length and the CRC are checked; on any mismatch nothing is left at OUT.");
    line.describe(outputOption, "--output OUT", "where to write the original");
    line.describe(forceOption, "--force", "replace OUT if it exists");
    if (const int status = line.parse(words); status != EXIT_OK || line.helpAsked())
        return line.helpAsked() ? line.printUsage() : status;
    if (line.operands().size() != 1) return line.usageError("expects one FILE");

    const std::string input = line.operands()[0];
    if (input.empty()) return line.usageError("FILE is empty");
    std::string output = line.text(outputOption);
    if (output.empty() && outputOption.isSet()) return line.usageError("--output is empty");
    if (output.empty()) {
        if (input == "-") {
            // With no --output, packed data from standard input is restored to standard output.
            output = "-";
        } else if (input.size() > packSuffix.size() &&
                   input.compare(input.size() - packSuffix.size(), packSuffix.size(), packSuffix) == 0) {
            output = input.substr(0, input.size() - packSuffix.size());
        } else {
            return line.usageError(input + " has no .lumo suffix: name the output with --output");
        }
    }
    const bool force = forceOption.getValue();
    if (output != "-" && !force && pathExists(output))
        return line.fail(EXIT_FAILED, output + " exists (use --force to replace it)");

    const auto start = Clock::now();
    std::string packed;
    std::string error;
    {
        Progress reading("unpack: reading");
        // A packed file may be larger than its original (the fixed codec expands binary data).
        if (!readInput(input, packLimit * 2, packed, error, reading)) return line.fail(EXIT_FAILED, error);
    }
    // Kept now for the final report, because `packed` loses its header below and is emptied after
    // decoding.
    const std::uint64_t packedSize = packed.size();
    Codec codec = Codec::NONE;
    std::uint32_t storedCrc = 0;
    if (!readPackHeader(packed, codec, storedCrc, error)) return line.fail(EXIT_FAILED, input + ": " + error);
    // The codec functions expect the stream to begin with the codec's own output.
    packed.erase(0, packHeaderSize);
    std::uint64_t length = 0;
    // Both tests run before decode(), so a stored length that the data cannot account for ends
    // here and never reaches the decoder.
    if (!decodedLength(codec, packed, length) || !lengthFitsStream(codec, packed, length))
        return line.fail(EXIT_FAILED, input + ": truncated or corrupt: the data cannot hold its stored length");
    std::string original;
    if (const LumoError result = decode(codec, packed, original); result != SUCCESS)
        return line.fail(EXIT_FAILED, input + ": truncated or corrupt packed data (" + resultName(result) + ")");
    // The coded data is no longer needed. Assigning a new string gives its memory back before the
    // output is written, where clear() would usually keep the capacity.
    packed = std::string();
    // Decoding without an error does not prove the data right: a damaged stream can still decode
    // to the wrong bytes, which the CRC is there to catch.
    const std::uint32_t actualCrc = crc32(original);
    if (actualCrc != storedCrc)
        return line.fail(EXIT_FAILED, input + ": CRC mismatch (stored " + crc32Hex(storedCrc) + ", data " +
                                          crc32Hex(actualCrc) + ")");
    {
        Progress writing("unpack: writing");
        // The header is empty because the original is written bare.
        if (!writeOutput(output, force, std::string(), original, error, writing)) return line.fail(EXIT_FAILED, error);
    }
    reportSizes("unpack", input, output, packedSize, original.size(), start);
    return EXIT_OK;
}

} // namespace lumoUtils::tool
