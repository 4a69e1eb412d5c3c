// SPDX-License-Identifier: MIT
// Compression speed: HuffmanGeneric and HuffmanFixed as they are, the previous encoder, and zlib's Huffman-only
// deflate, on the corpus files; then the thread forms on inputs of 16 MiB and more made by repeating the files.
// Ends with a summary of ratios from this run.
#include <lumoUtils/compression.hpp>

#include "fixedFrequencies.hpp"
#include "previousEncoder.hpp"
#include "zlibPeer.hpp"

#include <benchmark/benchmark.h>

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

// A name for the benchmark rows and the bytes behind it. Registered cases refer to data directly,
// so the vectors that hold these must not grow or be destroyed before the benchmarks have run.
struct Input {
    std::string name;
    std::string data;
};

constexpr std::size_t largeSize = std::size_t{16} << 20;
// The first entry is the base of the speed-up and the third the 4-thread figure; the thread table
// reads both by index, so a change here must be carried over to it.
constexpr unsigned threadCounts[] = {1, 2, 4, 8};

std::vector<Input> loadInputs() {
    std::vector<Input> inputs;
    for (const char* file : {"kjv.txt", "cxx_bits.h", "cmake.elf"}) {
        std::ifstream in(std::string(LUMO_CORPUS_DIR) + "/" + file, std::ios::binary);
        if (!in) {
            std::printf("note: %s/%s not found, left out\n", LUMO_CORPUS_DIR, file);
            continue;
        }
        inputs.push_back({file, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
    }
    // Only an entirely missing corpus brings in the generated text, so main has at least one input
    // to work on.
    if (inputs.empty()) {
        std::printf("note: no corpus found, using generated text instead\n");
        std::string text;
        while (text.size() < (std::size_t{4} << 20))
            text += "In the beginning was the word, and the word was plain text.\n";
        inputs.push_back({"generated_text", std::move(text)});
    }
    return inputs;
}

// The smallest whole repetition of the data that reaches largeSize.
std::string enlarged(const std::string& data) {
    std::string large;
    // Appends whole copies, so the result may pass largeSize: 5000000 bytes are added 4 times to
    // give 20000000. This count equals the rounded-up division main uses for the "_x" suffix. The
    // data must not be empty, or the size would never grow.
    while (large.size() < largeSize)
        large += data;
    return large;
}

// Builds the code table for the previous fixed encoder: a tree from the fixed frequencies, then a
// walk that starts with an empty path and fills in the mappings. Done once in main, so the timed
// calls of fixedCompress get a ready table.
previous::Codes fixedCodes() {
    // One slot per byte value must exist before the walk fills the table.
    detail::CodeTable mappings(256);
    detail::buildMappings(
        detail::buildTree(std::vector<std::uint8_t>(detail::fixedFrequencies.begin(), detail::fixedFrequencies.end())),
        {}, mappings);
    return previous::Codes(mappings);
}

// The median bytes-per-second figure of every benchmark, in MB/s, for the summary.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the bare function name, not the full run name, so the "/real_time" suffix that
    // UseRealTime adds does not have to be stripped before a lookup.
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.error_occurred || rate == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // The median replaces any stored value, while a single iteration run is kept only if
            // nothing is there yet. The table is thus filled both with repetitions and without
            // them.
            if (median || (run.run_type == Run::RT_Iteration && medians.count(run.run_name.function_name) == 0))
                medians[run.run_name.function_name] = rate->second / 1e6;
        }
    }

    // Returns 0 for a case that was filtered out or failed, which ratio turns into 0.00.
    double get(const std::string& name) const {
        const auto found = medians.find(name);
        return found == medians.end() ? 0.0 : found->second;
    }
};

// The data is captured by reference and must outlive the run; the operation is copied into the
// benchmark. The data's size serves as the byte count, so rates refer to uncompressed input.
void registerCase(const std::string& name, const std::string& data, std::function<bool(std::string&)> operation) {
    // All cases use wall-clock time, since the CPU time of the calling thread would leave out work
    // done on other threads. The one-thread rows share that clock and stay comparable.
    benchmark::RegisterBenchmark(name.c_str(),
                                 [&data, operation](benchmark::State& state) {
                                     for (auto _ : state) {
                                         // A new string in each iteration keeps the cost of
                                         // growing the output inside the measurement.
                                         std::string out;
                                         if (!operation(out)) {
                                             state.SkipWithError("operation failed");
                                             break;
                                         }
                                         benchmark::DoNotOptimize(out.data());
                                     }
                                     state.SetBytesProcessed(
                                         static_cast<std::int64_t>(state.iterations() * data.size()));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::vector<Input> inputs = loadInputs();
    // Filled completely before any case is registered: a later push_back could move the strings
    // that the cases refer to.
    std::vector<Input> large;
    for (const Input& input : inputs)
        large.push_back({input.name + "_x" + std::to_string((largeSize + input.data.size() - 1) / input.data.size()),
                         enlarged(input.data)});
    // The fixed_previous cases capture this by reference, so it has to live in main until the
    // benchmarks have finished.
    const previous::Codes fixed = fixedCodes();

    // Every form must give the previous encoder's bytes before anything is timed.
    for (const std::vector<Input>* set : {&inputs, static_cast<const std::vector<Input>*>(&large)}) {
        for (const Input& input : *set) {
            // The reference bytes do not depend on the thread count, so they are computed once per
            // input and compared with the output for each count.
            const std::string genericExpected = previous::genericCompress(input.data);
            const std::string fixedExpected = previous::fixedCompress(input.data, fixed);
            for (const unsigned threads : threadCounts) {
                // New strings for each thread count, so a correct result left from the previous
                // count cannot hide a call that wrote nothing.
                std::string generic, fixedOut;
                if (HuffmanGeneric::compress(input.data, generic, threads) != SUCCESS || generic != genericExpected ||
                    HuffmanFixed::compress(input.data, fixedOut, threads) != SUCCESS || fixedOut != fixedExpected) {
                    std::printf("error: %s with %u threads differs from the previous encoder\n", input.name.c_str(),
                                threads);
                    return 1;
                }
            }
        }
    }

    for (const Input& input : inputs) {
        const std::string& data = input.data;
        registerCase("generic/" + input.name, data,
                     [&data](std::string& out) { return HuffmanGeneric::compress(data, out) == SUCCESS; });
        // The previous encoder returns its bytes directly and has no status to test, so the case
        // reports success each time.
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
        registerCase("zlib_huffman_only/" + input.name, data,
                     [&data](std::string& out) { return lumoBench::zlibHuffmanDeflate(data, out); });
    }
    // The name built here, such as "generic/kjv.txt_x4/threads:2", is rebuilt piece by piece for
    // the thread table; the two must agree or the table shows 0.
    for (const Input& input : large) {
        const std::string& data = input.data;
        for (const unsigned threads : threadCounts) {
            const std::string suffix = "/" + input.name + "/threads:" + std::to_string(threads);
            // The thread count is captured by value because the loop variable is gone by the time
            // the case runs, while data refers to a string held in large.
            registerCase("generic" + suffix, data, [&data, threads](std::string& out) {
                return HuffmanGeneric::compress(data, out, threads) == SUCCESS;
            });
            registerCase("fixed" + suffix, data, [&data, threads](std::string& out) {
                return HuffmanFixed::compress(data, out, threads) == SUCCESS;
            });
        }
    }

    // Must outlive the run, because the tables below read the medians it collected.
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nOne thread, MB/s of uncompressed data (medians of this run) and ratios.\n");
    std::printf("| input | generic | previous | zlib huffman-only | generic/zlib | generic/previous | fixed | previous "
                "| fixed/zlib | fixed/previous |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Input& input : inputs) {
        const std::string& n = input.name;
        // Looks up the names given at registration. With 600 MB/s now, 400 before and 300 for
        // zlib, the row shows 2.00 for generic/zlib and 1.50 for generic/previous.
        const double g = reporter.get("generic/" + n), gp = reporter.get("generic_previous/" + n);
        const double f = reporter.get("fixed/" + n), fp = reporter.get("fixed_previous/" + n);
        const double z = reporter.get("zlib_huffman_only/" + n);
        std::printf("| %s | %.0f | %.0f | %.0f | %.2f | %.2f | %.0f | %.0f | %.2f | %.2f |\n", n.c_str(), g, gp, z,
                    ratio(g, z), ratio(g, gp), f, fp, ratio(f, z), ratio(f, fp));
    }
    std::printf("\nThreads, MB/s and speed-up over one thread (same run).\n");
    std::printf("| input | codec | 1 | 2 | 4 | 8 | 4 threads / 1 |\n|---|---|---|---|---|---|---|\n");
    for (const Input& input : large) {
        for (const char* codec : {"generic", "fixed"}) {
            double rates[4];
            // Fills the array in the order of threadCounts, so rates[2] over rates[0] is the gain
            // from 4 threads; 1500 over 500 MB/s prints 3.00.
            for (std::size_t k = 0; k < 4; ++k)
                rates[k] =
                    reporter.get(std::string(codec) + "/" + input.name + "/threads:" + std::to_string(threadCounts[k]));
            std::printf("| %s | %s | %.0f | %.0f | %.0f | %.0f | %.2f |\n", input.name.c_str(), codec, rates[0],
                        rates[1], rates[2], rates[3], ratio(rates[2], rates[0]));
        }
    }
    return 0;
}
