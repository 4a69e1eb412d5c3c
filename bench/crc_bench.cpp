// SPDX-License-Identifier: MIT
// The lumo tool's CRC-32 on 64 MiB in memory: the folded loop (carry-less multiplication, where the processor has
// it) beside the slicing-by-8 table loop it replaced, the peer, in the same run. Run with
// --benchmark_enable_random_interleaving=true and pinned (taskset) for the ratio.
#include "crc32.hpp"
#include "crc32Folding.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

const std::string& input() {
    static const std::string bytes = [] {
        std::string made(64u << 20, '\0');
        std::mt19937 random(3);
        for (char& byte : made)
            byte = static_cast<char>(random());
        return made;
    }();
    return bytes;
}

void crcFolded(benchmark::State& state) {
    if (!lumoUtils::tool::detail::crcFoldingAvailable()) state.SkipWithError("no carry-less multiplication here");
    const std::string& bytes = input();
    for (auto _ : state)
        benchmark::DoNotOptimize(lumoUtils::tool::crc32Update(0, bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void crcTables(benchmark::State& state) {
    const std::string& bytes = input();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(~lumoUtils::tool::detail::tableCrc32(~0u, data, bytes.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(crcFolded)->Unit(benchmark::kMillisecond);
BENCHMARK(crcTables)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
