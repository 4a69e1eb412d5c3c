// SPDX-License-Identifier: MIT
// Compression speed: HuffmanGeneric and HuffmanFixed as they are, the previous encoder, a plain single-stream
// encoder as the yardstick (the same code lengths, canonical codes, one code per step) and zlib's Huffman-only
// deflate, on the corpus files; then the thread forms on inputs of 16 and 64 MiB made by repeating the files.
// Ends with a summary of ratios from this run.
#include <lumoUtils/compression.hpp>

#include "fixedFrequencies.hpp"
#include "histogram.hpp"
#include "huffmanTree.hpp"
#include "previousEncoder.hpp"
#include "singleStreamReference.hpp"
#include "zlibPeer.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::compression::algorithm::HuffmanFixed;
using lumoUtils::compression::algorithm::HuffmanGeneric;
namespace detail = lumoUtils::compression::algorithm::detail;
namespace previous = lumoTest::previous;

// Builds its inputs in memory, checks them, times them and prints two Markdown tables. main loads
// the inputs, enlarges copies of them, and compares the encoders' output before registering any
// benchmark, so a mismatch ends the program with nothing timed. Each registered case holds
// references to main's inputs and code tables, which must stay alive and unmoved until the run
// ends. While the library runs the cases, a reporter collects one rate per benchmark name; the
// tables then look rates up by the same names, so registration and lookup must spell them alike.
struct Input {
    std::string name;
    std::string data;
};

// The shift turns MiB into bytes, 16 << 20 being 16,777,216; main shifts back by 20 to put 16 or
// 64 in the input's name.
constexpr std::size_t largeSizes[] = {std::size_t{16} << 20, std::size_t{64} << 20};
// The thread table depends on this order and length: it has four rate columns and reads index 0 as
// one thread and index 2 as four.
constexpr unsigned threadCounts[] = {1, 2, 4, 8};

std::vector<Input> loadInputs() {
    std::vector<Input> inputs;
    for (const char* file : {"kjv.txt", "cxx_bits.h", "cmake.elf"}) {
        std::ifstream in(std::string(LUMO_CORPUS_DIR) + "/" + file, std::ios::binary);
        // A file that cannot be opened costs only its own rows; the generated text comes in only
        // when no file could be read.
        if (!in) {
            std::printf("note: %s/%s not found, left out\n", LUMO_CORPUS_DIR, file);
            continue;
        }
        // The stream buffer iterators copy each byte as it is, whitespace included, and binary
        // mode keeps line ends untranslated.
        inputs.push_back({file, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
    }
    if (inputs.empty()) {
        std::printf("note: no corpus found, using generated text instead\n");
        std::string text;
        // Stops at the first whole line that reaches 4 MiB: the line has 60 bytes, so 69,906
        // copies give 4,194,360 bytes, slightly more than 4,194,304.
        while (text.size() < (std::size_t{4} << 20))
            text += "In the beginning was the word, and the word was plain text.\n";
        inputs.push_back({"generated_text", std::move(text)});
    }
    return inputs;
}

// The data repeated to exactly `size` bytes.
std::string enlarged(const std::string& data, std::size_t size) {
    std::string large;
    // The last copy can overshoot by less than one data length, so this reserve spares the loop
    // any regrowth.
    large.reserve(size + data.size());
    while (large.size() < size)
        large += data;
    // Cuts the overshoot: with 4 bytes of data and a size of 10, the loop stops at 12 and this
    // leaves 10.
    large.resize(size);
    return large;
}

// The code lengths of a code table.
std::array<std::uint32_t, 256> lengthsOf(const detail::CodeTable& mappings) {
    std::array<std::uint32_t, 256> lengths{};
    for (std::size_t v = 0; v < 256; ++v)
        lengths[v] = static_cast<std::uint32_t>(mappings[v].size());
    return lengths;
}

// Gives 0 when every length is 0.
std::uint32_t longest(const std::array<std::uint32_t, 256>& lengths) {
    std::uint32_t most = 0;
    for (const std::uint32_t length : lengths)
        most = std::max(most, length);
    return most;
}

// The yardstick's compress with the generic format's header: count, scale, build the tree, then encode.
void referenceGeneric(const std::string& input, std::string& output) {
    // The library's own count, so that the two differ in their coding only.
    const std::vector<std::uint8_t> frequencies =
        detail::scaleCounts(detail::countBytes(reinterpret_cast<const unsigned char*>(input.data()), input.size()));
    // The table gets its 256 entries up front, one per byte value, as lengthsOf reads all of them.
    detail::CodeTable mappings(256);
    detail::buildMappings(detail::buildTree(frequencies), {}, mappings);
    const std::array<std::uint32_t, 256> lengths = lengthsOf(mappings);
    // assign drops whatever output held, so the scaled counts are at the very front; four zero
    // bytes follow, and encode gets the string with this header in place.
    output.assign(frequencies.begin(), frequencies.end());
    output.append(4, '\0');
    singleStream::encode(input, singleStream::canonicalCodes(lengths), longest(lengths), output);
}

// Codes and longest length worked out once, ahead of the timing, so the fixed yardstick pays only
// for encoding. referenceGeneric has no such shortcut, since its codes depend on the input.
struct FixedReference {
    std::array<singleStream::Code, 256> codes;
    std::uint32_t maxLength;
};

void referenceFixed(const std::string& input, const FixedReference& fixed, std::string& output) {
    // The header is just the four zero bytes: the frequencies are fixed, so no counts are written.
    output.assign(4, '\0');
    singleStream::encode(input, fixed.codes, fixed.maxLength, output);
}

// Takes the same buildTree and buildMappings path as referenceGeneric, but from the constant
// frequencies, so the result is the same for every input.
detail::CodeTable fixedMappings() {
    detail::CodeTable mappings(256);
    detail::buildMappings(
        detail::buildTree(std::vector<std::uint8_t>(detail::fixedFrequencies.begin(), detail::fixedFrequencies.end())),
        {}, mappings);
    return mappings;
}

// The median bytes-per-second figure of every benchmark, in MB/s, for the summary.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the name given to registerCase, without the suffixes the library adds for display.
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run>& runs) override {
        // The base class still prints the usual console lines; this class only listens in.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            // A failed run, or one without a byte rate, leaves no entry, and get then answers 0.
            if (run.error_occurred || rate == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Without repetitions there is no median, so the first plain run stands in. With five
            // repetitions the first is stored, the next four are passed over, and the median then
            // replaces it. Dividing by 1e6 makes 250,000,000 bytes per second 250 MB/s.
            if (median || (run.run_type == Run::RT_Iteration && medians.count(run.run_name.function_name) == 0))
                medians[run.run_name.function_name] = rate->second / 1e6;
        }
    }

    double get(const std::string& name) const {
        const auto found = medians.find(name);
        return found == medians.end() ? 0.0 : found->second;
    }
};

// Keeps data by reference and operation by copy: the string must outlive the benchmark run, while
// the callable passed in may be a temporary.
void registerCase(const std::string& name, const std::string& data, std::function<bool(std::string&)> operation) {
    // Real time is used for the rates because CPU time is by default that of the benchmark's own
    // thread, which would leave out work done on other threads.
    benchmark::RegisterBenchmark(name.c_str(),
                                 [&data, operation](benchmark::State& state) {
                                     for (auto _ : state) {
                                         // A new string each time, so the output's allocation is
                                         // part of the measured cost in every case and no
                                         // iteration profits from an earlier one's capacity.
                                         std::string out;
                                         if (!operation(out)) {
                                             state.SkipWithError("operation failed");
                                             // SkipWithError does not leave the loop by itself,
                                             // hence the break.
                                             break;
                                         }
                                         // Makes the result count as used, so the compiler cannot
                                         // drop the work.
                                         benchmark::DoNotOptimize(out.data());
                                     }
                                     // Counts input bytes, not compressed ones, so encoders with
                                     // different output sizes compare fairly. This also creates
                                     // the bytes_per_second counter that MedianReporter reads.
                                     state.SetBytesProcessed(
                                         static_cast<std::int64_t>(state.iterations() * data.size()));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// A missing rate is 0, so a row left out by a filter shows a ratio of 0.00 and not a division by
// zero.
double ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    // Comes first so that the library takes its own flags, such as filter and repetitions, out of
    // argv.
    benchmark::Initialize(&argc, argv);
    const std::vector<Input> inputs = loadInputs();
    std::vector<Input> large;
    for (const std::size_t size : largeSizes) {
        for (const Input& input : inputs)
            large.push_back({input.name + "_" + std::to_string(size >> 20) + "MiB", enlarged(input.data, size)});
    }
    // The registered lambdas refer to this and to fixedReference, so both live in main until the
    // run is over.
    const previous::Codes fixed(fixedMappings());
    const std::array<std::uint32_t, 256> fixedLengths = lengthsOf(fixedMappings());
    const FixedReference fixedReference{singleStream::canonicalCodes(fixedLengths), longest(fixedLengths)};

    // Every form must give the previous encoder's bytes before anything is timed.
    for (const std::vector<Input>* set : {&inputs, static_cast<const std::vector<Input>*>(&large)}) {
        for (const Input& input : *set) {
            // Computed once per input, then compared with the output for each thread count: the
            // bytes must not depend on the number of threads.
            const std::string genericExpected = previous::genericCompress(input.data);
            const std::string fixedExpected = previous::fixedCompress(input.data, fixed);
            for (const unsigned threads : threadCounts) {
                std::string generic, fixedOut;
                if (HuffmanGeneric::compress(input.data, generic, threads) != SUCCESS || generic != genericExpected ||
                    HuffmanFixed::compress(input.data, fixedOut, threads) != SUCCESS || fixedOut != fixedExpected) {
                    std::printf("error: %s with %u threads differs from the previous encoder\n", input.name.c_str(),
                                threads);
                    return 1;
                }
            }
            // The yardstick codes with the same lengths, so its stream has the same size.
            std::string generic, fixedOut;
            referenceGeneric(input.data, generic);
            referenceFixed(input.data, fixedReference, fixedOut);
            // Allows the exact size or one byte less: for 1000 expected bytes, 999 and 1000 pass,
            // 998 and 1001 fail. Adding 1 on the left avoids an unsigned wrap that subtracting
            // from a size could cause.
            if (generic.size() + 1 < genericExpected.size() || generic.size() > genericExpected.size() ||
                fixedOut.size() + 1 < fixedExpected.size() || fixedOut.size() > fixedExpected.size()) {
                std::printf("error: the single-stream yardstick's size differs on %s\n", input.name.c_str());
                return 1;
            }
        }
    }

    for (const Input& input : inputs) {
        // A reference to the string inside inputs, so the lambdas capture that element and not a
        // loop local; it stays valid after the loop.
        const std::string& data = input.data;
        registerCase("generic/" + input.name, data,
                     [&data](std::string& out) { return HuffmanGeneric::compress(data, out) == SUCCESS; });
        // The previous encoder returns its bytes and no status, so this case always reports
        // success.
        registerCase("generic_previous/" + input.name, data, [&data](std::string& out) {
            out = previous::genericCompress(data);
            return true;
        });
        registerCase("fixed/" + input.name, data,
                     [&data](std::string& out) { return HuffmanFixed::compress(data, out) == SUCCESS; });
        registerCase("fixed_previous/" + input.name, data, [&data, &fixed](std::string& out) {
            out = previous::fixedCompress(data, fixed);
            return true;
        });
        registerCase("generic_single_stream/" + input.name, data, [&data](std::string& out) {
            referenceGeneric(data, out);
            return true;
        });
        registerCase("fixed_single_stream/" + input.name, data, [&data, &fixedReference](std::string& out) {
            referenceFixed(data, fixedReference, out);
            return true;
        });
        registerCase("zlib_huffman_only/" + input.name, data,
                     [&data](std::string& out) { return lumoBench::zlibHuffmanDeflate(data, out); });
    }
    for (const Input& input : large) {
        const std::string& data = input.data;
        for (const unsigned threads : threadCounts) {
            // The summary rebuilds this name piece by piece, as in
            // generic/kjv.txt_16MiB/threads:4; change both together.
            const std::string suffix = "/" + input.name + "/threads:" + std::to_string(threads);
            // threads is captured by value because the loop variable is gone when the benchmark
            // runs.
            registerCase("generic" + suffix, data, [&data, threads](std::string& out) {
                return HuffmanGeneric::compress(data, out, threads) == SUCCESS;
            });
            registerCase("fixed" + suffix, data, [&data, threads](std::string& out) {
                return HuffmanFixed::compress(data, out, threads) == SUCCESS;
            });
        }
    }

    MedianReporter reporter;
    // All timing happens here, and the reporter's map fills as cases finish, so the tables can
    // only be printed afterwards.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nOne thread, MB/s of uncompressed data (medians of this run) and ratios; single = the single-stream "
                "yardstick, zlib (Huffman-only deflate) for information.\n");
    std::printf(
        "| input | generic | single | previous | zlib | generic/single | generic/zlib | fixed | single | "
        "previous | fixed/single | fixed/zlib | target (1.8x single) |\n|---|---|---|---|---|---|---|---|---|---|"
        "---|---|---|\n");
    for (const Input& input : inputs) {
        const std::string& n = input.name;
        const double g = reporter.get("generic/" + n), gp = reporter.get("generic_previous/" + n);
        const double gs = reporter.get("generic_single_stream/" + n);
        const double f = reporter.get("fixed/" + n), fp = reporter.get("fixed_previous/" + n);
        const double fs = reporter.get("fixed_single_stream/" + n);
        const double z = reporter.get("zlib_huffman_only/" + n);
        // Both codecs must reach the target: 900 against 500 is 1.80 and enough, but 850 against
        // 500 for the other gives 1.70 and the row says MISSED. Rates of zlib and the previous
        // encoder play no part.
        const bool met = ratio(g, gs) >= 1.8 && ratio(f, fs) >= 1.8;
        // The verdict uses unrounded ratios, so 1.796 prints as 1.80 and still counts as MISSED.
        std::printf("| %s | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.0f | %.0f | %.0f | %.2f | %.2f | %s |\n",
                    n.c_str(), g, gs, gp, z, ratio(g, gs), ratio(g, z), f, fs, fp, ratio(f, fs), ratio(f, z),
                    met ? "met" : "MISSED");
    }
    std::printf("\nThreads, MB/s and speed-up over one thread (same run).\n");
    std::printf("| input | codec | 1 | 2 | 4 | 8 | 4 threads / 1 | target (3x) |\n|---|---|---|---|---|---|---|---|\n");
    for (const Input& input : large) {
        for (const char* codec : {"generic", "fixed"}) {
            // One slot per entry of threadCounts. Only four threads against one is judged: 960
            // over 300 is 3.20 and met; the eight-thread rate is just shown.
            double rates[4];
            for (std::size_t k = 0; k < 4; ++k)
                rates[k] =
                    reporter.get(std::string(codec) + "/" + input.name + "/threads:" + std::to_string(threadCounts[k]));
            std::printf("| %s | %s | %.0f | %.0f | %.0f | %.0f | %.2f | %s |\n", input.name.c_str(), codec, rates[0],
                        rates[1], rates[2], rates[3], ratio(rates[2], rates[0]),
                        ratio(rates[2], rates[0]) >= 3.0 ? "met" : "MISSED");
        }
    }
    // Missed targets do not change the exit status; only the output checks before the timing
    // return 1.
    return 0;
}
