// SPDX-License-Identifier: MIT
// Throughput of HuffmanGeneric and HuffmanFixed beside zlib's Huffman-only deflate and its inflate, on the corpus
// files, random bytes and a one-value run; ends with a summary of speed ratios and compressed sizes.
#include <lumoUtils/compression.hpp>

#include <benchmark/benchmark.h>

#if defined(LUMO_BENCH_HAVE_ZLIB)
#include <zlib.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::compression::algorithm::HuffmanFixed;
using lumoUtils::compression::algorithm::HuffmanGeneric;

struct Input {
    std::string name;
    std::string data;
    bool hasTarget; // already-compressed data is reported without a speed target
};

constexpr std::size_t generatedSize = std::size_t{4} << 20;

std::vector<Input> loadInputs() {
    std::vector<Input> inputs;
    for (const char* file : {"kjv.txt", "cxx_bits.h", "cmake.elf", "guava.jar"}) {
        std::ifstream in(std::string(LUMO_CORPUS_DIR) + "/" + file, std::ios::binary);
        if (!in) {
            std::printf("note: %s/%s not found, left out\n", LUMO_CORPUS_DIR, file);
            continue;
        }
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        inputs.push_back({file, std::move(data), std::string(file) != "guava.jar"});
    }
    if (inputs.empty()) {
        std::printf("note: no corpus found, using generated text instead\n");
        std::string text;
        while (text.size() < generatedSize)
            text += "In the beginning was the word, and the word was plain text.\n";
        inputs.push_back({"generated_text", std::move(text), true});
    }
    std::mt19937 random(2024);
    std::string noise(generatedSize, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(random() & 0xFF);
    inputs.push_back({"random_4MiB", std::move(noise), false});
    inputs.push_back({"one_value_4MiB", std::string(generatedSize, 'a'), false});
    return inputs;
}

double entropyBytes(const std::string& data) {
    std::uint64_t counts[256] = {};
    for (const char c : data)
        ++counts[static_cast<unsigned char>(c)];
    double bits = 0;
    for (const std::uint64_t count : counts) {
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(data.size());
        bits -= static_cast<double>(count) * std::log2(p);
    }
    return bits / 8;
}

#if defined(LUMO_BENCH_HAVE_ZLIB)
bool zlibDeflate(const std::string& input, std::string& output) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY) != Z_OK) return false;
    output.resize(deflateBound(&stream, static_cast<uLong>(input.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(&output[0]);
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = deflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

bool zlibInflate(const std::string& input, std::string& output, std::size_t size) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    output.resize(size);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(&output[0]);
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}
#endif

struct Sizes {
    std::size_t original = 0, generic = 0, fixed = 0, zlib = 0;
    double entropy = 0;
};

// Keeps the median (or the only) bytes-per-second figure of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate || rates.count(name) == 0) rates[name] = rate->second;
        }
    }
};

template <typename Operation> void registerCase(const std::string& name, std::size_t bytes, Operation operation) {
    benchmark::RegisterBenchmark(name.c_str(), [bytes, operation](benchmark::State& state) {
        for (auto _ : state) {
            if (!operation()) {
                state.SkipWithError("operation failed");
                break;
            }
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    })->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::vector<Input> inputs = loadInputs();
#if !defined(LUMO_BENCH_HAVE_ZLIB)
    std::printf("note: built without zlib, the zlib peer is left out\n");
#endif

    std::map<std::string, Sizes> sizes;
    // Compressed forms made once, outside the timed loops, and checked to round-trip.
    std::map<std::string, std::string> genericForm, fixedForm, zlibForm;
    for (const Input& input : inputs) {
        Sizes& s = sizes[input.name];
        s.original = input.data.size();
        s.entropy = entropyBytes(input.data);
        std::string restored;
        if (HuffmanGeneric::compress(input.data, genericForm[input.name]) != SUCCESS ||
            HuffmanGeneric::decompress(genericForm[input.name], restored) != SUCCESS || restored != input.data) {
            std::printf("error: HuffmanGeneric does not round-trip %s\n", input.name.c_str());
            return 1;
        }
        if (HuffmanFixed::compress(input.data, fixedForm[input.name]) != SUCCESS ||
            HuffmanFixed::decompress(fixedForm[input.name], restored) != SUCCESS || restored != input.data) {
            std::printf("error: HuffmanFixed does not round-trip %s\n", input.name.c_str());
            return 1;
        }
        s.generic = genericForm[input.name].size();
        s.fixed = fixedForm[input.name].size();
#if defined(LUMO_BENCH_HAVE_ZLIB)
        if (!zlibDeflate(input.data, zlibForm[input.name]) ||
            !zlibInflate(zlibForm[input.name], restored, input.data.size()) || restored != input.data) {
            std::printf("error: zlib does not round-trip %s\n", input.name.c_str());
            return 1;
        }
        s.zlib = zlibForm[input.name].size();
#endif
    }

    for (const Input& input : inputs) {
        const std::string* data = &input.data;
        const std::string* generic = &genericForm[input.name];
        const std::string* fixed = &fixedForm[input.name];
        const std::size_t bytes = data->size();
        registerCase("generic_compress/" + input.name, bytes, [data] {
            std::string out;
            const bool ok = HuffmanGeneric::compress(*data, out) == SUCCESS;
            benchmark::DoNotOptimize(out.data());
            return ok;
        });
        registerCase("generic_decompress/" + input.name, bytes, [generic] {
            std::string out;
            const bool ok = HuffmanGeneric::decompress(*generic, out) == SUCCESS;
            benchmark::DoNotOptimize(out.data());
            return ok;
        });
        registerCase("fixed_compress/" + input.name, bytes, [data] {
            std::string out;
            const bool ok = HuffmanFixed::compress(*data, out) == SUCCESS;
            benchmark::DoNotOptimize(out.data());
            return ok;
        });
        registerCase("fixed_decompress/" + input.name, bytes, [fixed] {
            std::string out;
            const bool ok = HuffmanFixed::decompress(*fixed, out) == SUCCESS;
            benchmark::DoNotOptimize(out.data());
            return ok;
        });
#if defined(LUMO_BENCH_HAVE_ZLIB)
        const std::string* zlib = &zlibForm[input.name];
        registerCase("zlib_huffman_deflate/" + input.name, bytes, [data] {
            std::string out;
            const bool ok = zlibDeflate(*data, out);
            benchmark::DoNotOptimize(out.data());
            return ok;
        });
        registerCase("zlib_inflate/" + input.name, bytes, [zlib, bytes] {
            std::string out;
            const bool ok = zlibInflate(*zlib, out, bytes);
            benchmark::DoNotOptimize(out.data());
            return ok;
        });
#endif
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto rate = [&](const std::string& operation, const std::string& input) {
        const auto found = reporter.rates.find(operation + "/" + input);
        return found == reporter.rates.end() ? 0.0 : found->second / 1e6;
    };
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nSpeed in MB/s (10^6 bytes of uncompressed data per second); ratios against zlib from this run.\n");
    std::printf(
        "| input | generic comp | generic decomp | fixed comp | fixed decomp | zlib huff deflate | zlib inflate "
        "| generic/zlib comp | generic/zlib decomp | fixed/zlib comp | fixed/zlib decomp | targets (4x, 1.3x) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Input& input : inputs) {
        const std::string& n = input.name;
        const double gc = rate("generic_compress", n), gd = rate("generic_decompress", n);
        const double fc = rate("fixed_compress", n), fd = rate("fixed_decompress", n);
        const double zc = rate("zlib_huffman_deflate", n), zd = rate("zlib_inflate", n);
        std::string verdict = "none set";
        if (input.hasTarget && zc > 0 && zd > 0) {
            verdict =
                std::string(ratio(gc, zc) >= 4.0 ? "met" : "MISSED") + ", " + (ratio(gd, zd) >= 1.3 ? "met" : "MISSED");
        }
        std::printf("| %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f | %s |\n", n.c_str(),
                    gc, gd, fc, fd, zc, zd, ratio(gc, zc), ratio(gd, zd), ratio(fc, zc), ratio(fd, zd),
                    verdict.c_str());
    }
    std::printf("\nCompressed size as a fraction of the original (entropy: the order-0 bound).\n");
    std::printf(
        "| input | bytes | generic | fixed | zlib huffman-only | order-0 entropy |\n|---|---|---|---|---|---|\n");
    for (const Input& input : inputs) {
        const Sizes& s = sizes[input.name];
        const double original = static_cast<double>(s.original);
        std::printf("| %s | %llu | %.4f | %.4f | %.4f | %.4f |\n", input.name.c_str(),
                    static_cast<unsigned long long>(s.original), static_cast<double>(s.generic) / original,
                    static_cast<double>(s.fixed) / original, static_cast<double>(s.zlib) / original,
                    s.entropy / original);
    }
    return 0;
}
