// SPDX-License-Identifier: MIT
// lumo pack and lumo unpack.
#include "commands.hpp"

#include "codec.hpp"
#include "commandLine.hpp"
#include "fileIo.hpp"
#include "packFormat.hpp"
#include "packStream.hpp"
#include "platform.hpp"
#include "progress.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace lumoUtils::tool {
namespace {

using argParser::Variable;
using Clock = std::chrono::steady_clock;

const std::string packSuffix = ".lumo";
constexpr unsigned maxThreads = 64;

enum class Mode { PACK, UNPACK };

// What one run of pack or unpack does with each FILE.
struct Job {
    Mode mode = Mode::PACK;
    PackSettings settings;
    unsigned threads = 1;
    bool force = false;
    bool toStandardOutput = false;
    std::string output; // --output, empty when not given
    bool summary = false;
    bool quiet = false;
};

std::string withSeparators(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (auto position = digits.size(); position > 3; position -= 3)
        digits.insert(position - 3, ",");
    return digits;
}

// "NAME: 1,234 → 567 bytes (46.0 %), 123.4 MB/s": the packed size against the original, the speed over the
// original.
void printSummary(Mode mode, const std::string& name, const StreamTotals& totals, Clock::time_point start) {
    const std::uint64_t original = mode == Mode::PACK ? totals.read : totals.written;
    const std::uint64_t packed = mode == Mode::PACK ? totals.written : totals.read;
    if (original == 0) {
        std::fprintf(stderr, "%s: empty\n", name.c_str());
        std::fflush(stderr);
        return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    char ratio[64];
    if (packed >= original) {
        std::snprintf(ratio, sizeof ratio, ", not smaller: stored");
    } else {
        std::snprintf(ratio, sizeof ratio, " (%.1f %%)",
                      100.0 * static_cast<double>(packed) / static_cast<double>(original));
    }
    std::fprintf(stderr, "%s: %s \xE2\x86\x92 %s bytes%s, %.1f MB/s\n", name.c_str(),
                 withSeparators(totals.read).c_str(), withSeparators(totals.written).c_str(), ratio,
                 megabytesPerSecond(original, seconds));
    std::fflush(stderr);
}

// The exit status of a run that a stop signal cut short (only seen where the signal does not end the process).
int stoppedStatus() {
    return 128 + platform::stopSignalNumber();
}

int runOne(const CommandLine& line, const Job& job, const std::string& inputPath) {
    std::string outputPath = job.output;
    if (job.toStandardOutput || (outputPath.empty() && inputPath == "-")) {
        outputPath = "-";
    } else if (outputPath.empty() && job.mode == Mode::PACK) {
        outputPath = inputPath + packSuffix;
    } else if (outputPath.empty()) {
        if (!hasSuffix(inputPath, packSuffix))
            return line.usageError(inputPath + " has no .lumo suffix: name the output with --output or use -c");
        outputPath = inputPath.substr(0, inputPath.size() - packSuffix.size());
    }
    if (job.mode == Mode::PACK && !job.force && hasSuffix(inputPath, packSuffix))
        return line.fail(EXIT_FAILED, inputPath + " already ends in .lumo (use --force to pack it again)");
    if (job.mode == Mode::PACK && outputPath == "-" && !job.force && platform::stdoutIsTerminal())
        return line.fail(EXIT_FAILED, "packed data is not written to a terminal (redirect standard output, or use "
                                      "--force)");

    std::string error;
    InputFile input;
    if (!input.open(inputPath, error)) return line.fail(EXIT_FAILED, error);
    OutputFile output;
    if (!output.open(outputPath, job.force, input.info(), error)) return line.fail(EXIT_FAILED, error);
    const auto start = Clock::now();
    StreamTotals totals;
    {
        Progress progress(line.command() + ": " + input.name(), !job.quiet);
        const bool done = job.mode == Mode::PACK ? packStream(input, output, job.settings, totals, error, progress)
                                                 : unpackStream(input, output, job.threads, totals, error, progress);
        if (!done) {
            // The message must not join the end of the progress text on its line.
            progress.finish();
            output.discard();
            if (platform::stopSignalNumber() != 0) return stoppedStatus();
            // Read and write failures name their file; what is wrong with the data is said of the input.
            if (error.rfind("cannot ", 0) == 0) return line.fail(EXIT_FAILED, error);
            return line.fail(EXIT_FAILED, input.name() + ": " + error);
        }
    }
    if (!output.commit(error)) return line.fail(EXIT_FAILED, error);
    if (job.summary) printSummary(job.mode, input.name(), totals, start);
    return EXIT_OK;
}

unsigned resolveThreads(unsigned requested) {
    if (requested == 0) requested = std::max(1u, std::thread::hardware_concurrency());
    return std::min(requested, maxThreads);
}

const char* const packDescription =
    "Compresses each FILE into FILE.lumo (FILE - reads standard input and writes standard output). The input is\n"
    "cut into blocks of 2^B bytes (default 1 MiB) that are coded on T threads at once and written in order, each\n"
    "with its CRC-32; a block that coding would not shrink is stored as it is. Any size streams through: memory\n"
    "stays within (T + 2) x 2 x 2^B bytes + 32 MiB, with the defaults and 8 threads about 52 MiB.\n"
    "An existing output is replaced only with --force; a device or FIFO named as output is written into, never\n"
    "replaced; the input file itself is never an output. Packed data goes to a terminal only with --force.";

const char* const unpackDescription =
    "Restores each packed FILE into FILE without its .lumo suffix (FILE - reads standard input and writes standard\n"
    "output). Every length is checked against the block size before memory is taken, and every block's CRC-32,\n"
    "the total length and the whole CRC are checked; on any mismatch nothing is left at OUT. Blocks are decoded\n"
    "on T threads in (T + 2) x 2 x 2^B bytes + 32 MiB. Files of the first format (one codec stream) are read and\n"
    "decoded whole.";

int runPackTool(Mode mode, const std::vector<std::string>& words) {
    Variable<std::string> codecOption("codec", "", "codec", false, false, "generic");
    Variable<unsigned> blockOption("block-bits", "B", "block size", false, false, defaultBlockBits);
    Variable<std::string> outputOption("output", "o", "output file");
    Variable<bool> stdoutOption("stdout", "c", "write standard output");
    Variable<bool> keepOption("keep", "k", "keep the input");
    Variable<bool> forceOption("force", "f", "replace an existing output");
    Variable<bool> quietOption("quiet", "q", "no summary line");
    Variable<bool> verboseOption("verbose", "v", "print the summary line");
    Variable<unsigned> threadsOption("threads", "T", "threads", false, false, 0);
    Variable<bool> decompressOption("decompress", "d", "unpack");
    const bool isPack = mode == Mode::PACK;
    CommandLine line(isPack ? "pack" : "unpack",
                     isPack ? "lumo pack [OPTIONS] FILE...   (lumo pack -d is lumo unpack)"
                            : "lumo unpack [OPTIONS] FILE...",
                     isPack ? packDescription : unpackDescription);
    if (isPack) {
        line.describe(codecOption, "--codec generic|fixed",
                      "generic: a tree per block; fixed: the built-in tree (default generic)");
        line.describe(blockOption, "-B, --block-bits B", "blocks of 2^B bytes, 16 to 26 (default 20: 1 MiB)");
        line.describe(decompressOption, "-d, --decompress", "unpack instead, as lumo unpack does");
    }
    line.describe(outputOption, "-o, --output OUT", "write OUT (one FILE only)");
    line.describe(stdoutOption, "-c, --stdout", "write standard output, keep FILE");
    line.describe(keepOption, "-k, --keep", "keep FILE (always done; accepted for habit)");
    line.describe(forceOption, "-f, --force", "replace an existing OUT; pack a .lumo file; pack to a terminal");
    line.describe(quietOption, "-q, --quiet", "no summary line (errors are still printed)");
    line.describe(verboseOption, "-v, --verbose", "print the summary line also when stderr is no terminal");
    line.describe(threadsOption, "-T, --threads T", "threads coding blocks, 0: one per hardware thread (default)");
    if (const int status = line.parse(words); status != EXIT_OK || line.helpAsked())
        return line.helpAsked() ? line.printUsage() : status;

    Job job;
    job.mode = isPack && decompressOption.getValue() ? Mode::UNPACK : mode;
    if (!codecFromName(line.text(codecOption), job.settings.codec) || job.settings.codec == Codec::NONE)
        return line.usageError("unknown codec '" + line.text(codecOption) + "' (generic or fixed)");
    job.settings.blockBits = blockOption.getValue();
    if (job.settings.blockBits < minBlockBits || job.settings.blockBits > maxBlockBits)
        return line.usageError("--block-bits must lie between 16 and 26");
    job.threads = resolveThreads(threadsOption.getValue());
    job.settings.threads = job.threads;
    job.force = forceOption.getValue();
    job.toStandardOutput = stdoutOption.getValue();
    job.output = line.text(outputOption);
    if (outputOption.isSet() && job.output.empty()) return line.usageError("--output is empty");
    if (quietOption.getValue() && verboseOption.getValue()) return line.usageError("--quiet and --verbose conflict");
    job.quiet = quietOption.getValue();
    job.summary = !quietOption.getValue() && (verboseOption.getValue() || platform::stderrIsTerminal());

    const std::vector<std::string>& files = line.operands();
    if (files.empty()) return line.usageError("expects FILE (- for standard input)");
    if (std::find(files.begin(), files.end(), std::string()) != files.end()) return line.usageError("FILE is empty");
    if (files.size() > 1 && !job.output.empty()) return line.usageError("--output takes one FILE");
    if (files.size() > 1 && job.toStandardOutput && job.mode == Mode::PACK)
        return line.usageError("--stdout packs one FILE (packed files do not join)");
    if (!job.output.empty() && job.toStandardOutput) return line.usageError("--output and --stdout conflict");

    platform::installCleanupHandlers();
    int worst = EXIT_OK;
    for (const std::string& file : files) {
        const int status = runOne(line, job, file);
        worst = std::max(worst, status);
        if (platform::stopSignalNumber() != 0) return stoppedStatus();
    }
    return worst;
}

} // namespace

int packCommand(const std::vector<std::string>& words) {
    return runPackTool(Mode::PACK, words);
}

int unpackCommand(const std::vector<std::string>& words) {
    return runPackTool(Mode::UNPACK, words);
}

} // namespace lumoUtils::tool
