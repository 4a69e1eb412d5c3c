// SPDX-License-Identifier: MIT
// lumo pack and unpack on the corpus files repeated to 1 GiB (LUMO_PACK_BENCH_MIB to change it), from a file in the
// page cache to /dev/null: on 1 and on 4 threads, beside the one-thread library codec on the same bytes in memory,
// the peer the container's cost is measured against. Run with --benchmark_enable_random_interleaving=true and
// pinned (taskset) for ratios; the summary after the table gives them.
#include "fileIo.hpp"
#include "packStream.hpp"
#include "progress.hpp"

#include <lumoUtils/compression.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using lumoUtils::tool::InputFile;
using lumoUtils::tool::OutputFile;

// The variable is read as a decimal number of MiB, and the shift turns it into bytes: 64 gives
// 67,108,864. Text that isn't a number reads as 0. It is read anew on each call, so it must not
// change during a run.
std::size_t benchBytes() {
    const char* mib = std::getenv("LUMO_PACK_BENCH_MIB");
    return (mib != nullptr ? static_cast<std::size_t>(std::strtoul(mib, nullptr, 10)) : 1024) << 20;
}

// Joins the corpus files, leaving out the checksum list and the readme, and repeats them up to
// exactly size bytes. Directory order is unspecified, so the order of the files can differ between
// systems.
std::string corpusBytes(std::size_t size) {
    std::string pieces;
    std::error_code failure;
    // With the error_code a missing folder gives an empty range instead of an exception, and the
    // generated text below takes over.
    for (const auto& entry : fs::directory_iterator(LUMO_CORPUS_DIR, failure)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "MD5SUMS" || name == "README.md") continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << stream.rdbuf();
        pieces += content.str();
    }
    // pieces must not stay empty, or the filling loop below would append nothing and never end.
    // 7919 and 1000 share no factor, so the line numbers run through all 1000 values (0, 919, 838
    // and so on) before they repeat.
    if (pieces.empty()) {
        std::printf("note: no corpus in %s, using generated text\n", LUMO_CORPUS_DIR);
        for (unsigned index = 0; pieces.size() < (1u << 20); ++index)
            pieces += "line " + std::to_string(index * 7919u % 1000u) + " of the generated text\n";
    }
    std::string bytes;
    bytes.reserve(size);
    // The last copy is cut to fit: 3 MiB of pieces fill 1024 MiB with 341 whole copies and 1 MiB
    // of the next.
    while (bytes.size() < size)
        bytes.append(pieces, 0, std::min(pieces.size(), size - bytes.size()));
    return bytes;
}

// The input on disk (and so in the page cache) and its packed form, made once for all benchmarks.
struct Files {
    // Writes only the original; packed is just a path until BM_Unpack first needs the file. The
    // bytes in memory are freed when the constructor ends.
    Files() {
        folder = (fs::temp_directory_path() / ("lumo-pack-bench-" + std::to_string(std::rand()))).string();
        fs::create_directories(folder);
        original = folder + "/original";
        packed = folder + "/original.lumo";
        const std::string bytes = corpusBytes(benchBytes());
        std::ofstream(original, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~Files() {
        // The error_code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string folder;
    std::string original;
    std::string packed;
};

Files& files() {
    static Files instance;
    return instance;
}

// Carries the best times from the benchmarks to the summary in main(). The names given to record()
// must match the ones main() looks up, or a ratio prints as 0.
std::map<std::string, double>& secondsByName() {
    static std::map<std::string, double> seconds;
    return seconds;
}

// UseManualTime reports what SetIterationTime is given, so every iteration has to pass through
// here. A new map entry starts at 0, which stands for no time yet: times of 2.0, 2.3 and 1.9 leave
// 2.0, 2.0 and 1.9.
void record(benchmark::State& state, const std::string& name, double seconds) {
    state.SetIterationTime(seconds);
    auto& best = secondsByName()[name];
    if (best == 0 || seconds < best) best = seconds;
}

// Packs the original into output. The chain stops at the first step that fails, and its order
// matters: the sink is opened with the input's info, and commit comes after the whole stream has
// been written.
bool runPack(unsigned threads, const std::string& output) {
    InputFile input;
    OutputFile sink;
    std::string error;
    lumoUtils::tool::Progress silent("", false);
    lumoUtils::tool::StreamTotals totals;
    lumoUtils::tool::PackSettings settings;
    settings.threads = threads;
    return input.open(files().original, error) && sink.open(output, true, input.info(), error) &&
           lumoUtils::tool::packStream(input, sink, settings, totals, error, silent) && sink.commit(error);
}

// The time covers the whole of runPack, from opening the files to the commit.
void BM_Pack(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!runPack(threads, "/dev/null")) state.SkipWithError("pack failed");
        record(state, "pack/" + std::to_string(threads),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchBytes()));
}

void BM_Unpack(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    // Makes the packed file before the timed loop, and only if an earlier run of this benchmark
    // hasn't left it there.
    if (!fs::exists(files().packed) && !runPack(0, files().packed)) state.SkipWithError("pack failed");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        InputFile input;
        OutputFile sink;
        std::string error;
        lumoUtils::tool::Progress silent("", false);
        lumoUtils::tool::StreamTotals totals;
        if (!input.open(files().packed, error) || !sink.open("/dev/null", true, input.info(), error) ||
            !lumoUtils::tool::unpackStream(input, sink, threads, totals, error, silent) || !sink.commit(error))
            state.SkipWithError(error.c_str());
        record(state, "unpack/" + std::to_string(threads),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Counts the unpacked bytes, not the smaller or larger packed file, so the rate can be set
    // beside that of packing.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchBytes()));
}

// The input is built before the clock starts, and the time holds no file access, only compress()
// from one string to another.
void BM_LibraryCodecOneThread(benchmark::State& state) {
    std::string input = corpusBytes(benchBytes());
    std::string output;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        lumoUtils::compression::algorithm::HuffmanGeneric::compress(input, output);
        benchmark::DoNotOptimize(output.data());
        record(state, "library", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchBytes()));
}

// Arg is the thread count that state.range(0) returns. Each repetition makes a single pass over
// the data, and record() keeps the fastest of them for the summary.
BENCHMARK(BM_Pack)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Unpack)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_LibraryCodecOneThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto& seconds = secondsByName();
    // Divides the first time by the second, which gives the speed of the second relative to the
    // first: 4.0 s for pack/1 and 1.25 s for pack/4 print as 3.20. The result is 0 when either
    // benchmark has no time, for example because a filter left it out.
    const auto ratio = [&seconds](const char* slow, const char* fast) {
        const auto a = seconds.find(slow);
        const auto b = seconds.find(fast);
        return a == seconds.end() || b == seconds.end() || b->second == 0 ? 0.0 : a->second / b->second;
    };
    std::printf("\nbest of the repetitions, %zu MiB:\n", benchBytes() >> 20);
    std::printf("  pack   -T 4 / -T 1 speed: %.2f (target 3)\n", ratio("pack/1", "pack/4"));
    std::printf("  unpack -T 4 / -T 1 speed: %.2f (target 2.5)\n", ratio("unpack/1", "unpack/4"));
    // The library is the first argument here, so 3.6 s against 4.0 s for pack/1 gives 0.90:
    // packing runs at 90% of the codec's speed.
    std::printf("  pack   -T 1 / library codec on one thread, speed: %.2f (target 0.9)\n", ratio("library", "pack/1"));
    benchmark::Shutdown();
    return 0;
}
