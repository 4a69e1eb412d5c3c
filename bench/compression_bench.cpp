// SPDX-License-Identifier: MIT
// Throughput of HuffmanGeneric and HuffmanFixed beside zlib's Huffman-only deflate and its inflate, on the corpus
// files, random bytes and a one-value run; decompression also beside the exact decoder (the plain bit walk), and
// beside a four-stream table decoder as a yardstick; decompression on 1 to 8 threads on the corpus files repeated
// to 16 and 64 MiB, into a new output and into one kept from call to call; and codes all 3 bits long, where
// speculative lanes only help when they start in step. Ends with a summary of speed ratios and compressed sizes.
#include "fourStreamReference.hpp"

#include "exactDecoder.hpp"
#include "huffmanTree.hpp"
#include "tableDecoder.hpp"

#include <lumoUtils/compression.hpp>

#include <benchmark/benchmark.h>

#if defined(LUMO_BENCH_HAVE_ZLIB)
#include "zlibPeer.hpp"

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

// `name` is the key of every map in main() and the last part of the benchmark names, so it must be
// unique among the inputs.
struct Input {
    std::string name;
    std::string data;
    bool hasTarget; // already-compressed data is reported without a speed target
};

constexpr std::size_t generatedSize = std::size_t{4} << 20;
constexpr std::size_t enlargedSizes[] = {std::size_t{16} << 20, std::size_t{64} << 20};
// The summary counts on exactly these four values in this order: its columns are headed 1, 2, 4
// and 8 threads, and it takes the third as the four-thread figure.
constexpr unsigned threadCounts[] = {1, 2, 4, 8};
constexpr std::size_t enlargedSize3Bit = std::size_t{16} << 20;

// A corpus file that cannot be opened is left out with a note, so the benchmark also runs without
// the corpus. The two generated inputs at the end are added in any case.
std::vector<Input> loadInputs() {
    std::vector<Input> inputs;
    for (const char* file : {"kjv.txt", "cxx_bits.h", "cmake.elf", "guava.jar"}) {
        std::ifstream in(std::string(LUMO_CORPUS_DIR) + "/" + file, std::ios::binary);
        if (!in) {
            std::printf("note: %s/%s not found, left out\n", LUMO_CORPUS_DIR, file);
            continue;
        }
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The conversion to std::string makes this compare the text; two plain character pointers
        // would be compared by address.
        inputs.push_back({file, std::move(data), std::string(file) != "guava.jar"});
    }
    if (inputs.empty()) {
        std::printf("note: no corpus found, using generated text instead\n");
        std::string text;
        while (text.size() < generatedSize)
            text += "In the beginning was the word, and the word was plain text.\n";
        inputs.push_back({"generated_text", std::move(text), true});
    }
    // The fixed seed gives the same noise in every run, which keeps sizes and speeds comparable
    // between runs.
    std::mt19937 random(2024);
    std::string noise(generatedSize, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(random() & 0xFF);
    inputs.push_back({"random_4MiB", std::move(noise), false});
    inputs.push_back({"one_value_4MiB", std::string(generatedSize, 'a'), false});
    return inputs;
}

// Computes the order-0 entropy in bytes: each value with share p costs -log2(p) bits per
// occurrence. Eight equally frequent values have p = 1/8 and cost 3 bits each, so 16 MiB of them
// come to 6 MiB. A single repeated value gives 0, and so does empty input.
double entropyBytes(const std::string& data) {
    std::uint64_t counts[256] = {};
    // char may be signed, and a byte above 127 would then index before the array without the cast.
    for (const char c : data)
        ++counts[static_cast<unsigned char>(c)];
    double bits = 0;
    for (const std::uint64_t count : counts) {
        // log2(0) is minus infinity, and 0 times that is not a number, which would spoil the whole
        // sum.
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(data.size());
        bits -= static_cast<double>(count) * std::log2(p);
    }
    return bits / 8;
}

#if defined(LUMO_BENCH_HAVE_ZLIB)
using lumoBench::zlibHuffmanDeflate;

// The caller must know the uncompressed size, since the whole output is produced by one inflate()
// call into a buffer of that size.
bool zlibInflate(const std::string& input, std::string& output, std::size_t size) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    output.resize(size);
    // The cast is there because next_in may be declared without const; inflate() only reads from
    // it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(&output[0]);
    stream.avail_out = static_cast<uInt>(output.size());
    // Only Z_STREAM_END means that the stream was complete and fitted the buffer; with `size` too
    // small the call ends with another code and the function returns false.
    const int result = inflate(&stream, Z_FINISH);
    // Cuts the string to what was really written, so a short result also differs from the original
    // in length.
    output.resize(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}
#endif

// Decompression with the exact decoder alone, the plain bit walk every faster path is tested against.
bool exactDecompress(const std::string& input, std::string& output) {
    namespace detail = lumoUtils::compression::algorithm::detail;
    // The compressed form starts with a table of 256 bytes, one per byte value, then the
    // uncompressed size in 4 bytes, and the coded bits from offset 260. The input must hold at
    // least these 260 bytes. Tree and decoder are built on every call, so the exact_decompress
    // rows include that work.
    const auto* table = reinterpret_cast<const unsigned char*>(input.data());
    const detail::NodePtr root = detail::buildTree(std::vector<std::uint8_t>(table, table + 256));
    // The size is stored with its highest byte first: the bytes 0, 64, 0, 0 give 64 << 16 =
    // 4194304, which is 4 MiB.
    const std::uint32_t count = (std::uint32_t{table[256]} << 24) | (std::uint32_t{table[257]} << 16) |
                                (std::uint32_t{table[258]} << 8) | table[259];
    output.assign(count, '\0');
    // There is no tree to walk, so this counts as a failure, though `output` already has its full
    // length by then.
    if (!root) return false;
    const detail::ExactDecoder decoder(*root);
    return decoder.decode(table + 260, input.size() - 260, count, &output[0]) == SUCCESS;
}

// The corpus files repeated to exactly each of enlargedSizes, for the thread rows.
std::vector<Input> enlargedInputs(const std::vector<Input>& inputs) {
    std::vector<Input> enlarged;
    for (const std::size_t size : enlargedSizes) {
        for (const Input& input : inputs) {
            if (!input.hasTarget) continue;
            std::string data;
            // The loop stops less than one file length past `size`, so this reservation spares any
            // reallocation while appending.
            data.reserve(size + input.data.size());
            while (data.size() < size)
                data += input.data;
            // Cuts the last copy wherever the size is reached, so that rows of different files
            // cover the same number of bytes.
            data.resize(size);
            enlarged.push_back({input.name + "_" + std::to_string(size >> 20) + "MiB", std::move(data), true});
        }
    }
    return enlarged;
}

// 16 MiB drawn evenly from eight byte values: every code of its generic tree is 3 bits long.
std::string threeBitInput() {
    // Each value turns up about 2 Mi times. With counts this close, any two of them together
    // outweigh any single one, so the tree first pairs all eight leaves, then the pairs, and ends
    // up three levels deep everywhere.
    std::mt19937 random(3);
    std::string data(enlargedSize3Bit, '\0');
    for (auto& byte : data)
        byte = static_cast<char>('a' + (random() & 7));
    return data;
}

// `zlib` stays 0 in a build without zlib. `entropy` is in bytes like the others, but seldom a
// whole number.
struct Sizes {
    std::size_t original = 0, generic = 0, fixed = 0, zlib = 0;
    double entropy = 0;
};

// Keeps the median (or the only) bytes-per-second figure of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by benchmark name without the "/real_time" ending; main() rebuilds the same names to
    // look the figures up, so a renamed case must be renamed there too.
    std::map<std::string, double> rates;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A failed case gets no entry, and the summary then shows it as 0.
            if (run.error_occurred) continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            std::string name = run.run_name.str();
            // The library appends this to the name of a case that uses wall-clock time. Removing
            // it turns "threebit_table_into_buffer/real_time" back into the registered name.
            const std::string realTime = "/real_time";
            if (name.size() > realTime.size() &&
                name.compare(name.size() - realTime.size(), realTime.size(), realTime) == 0)
                name.resize(name.size() - realTime.size());
            // Without repetitions the first figure is kept. With them, the median replaces the
            // figure of a single repetition stored earlier.
            if (run.run_type == Run::RT_Aggregate || rates.count(name) == 0) rates[name] = rate->second;
        }
    }
};

// operation(out) writes into a fresh string each time, as a caller's first call would, or with Output::KEPT into
// one string kept from call to call, as a caller decoding many inputs would; false means it failed.
// One-thread cases are timed in the thread's CPU time, which other processes on a busy machine do not stretch;
// cases that start threads in wall-clock time, and so do the one-thread rows they are compared with.
enum class Clock { CPU, WALL };
enum class Output { FRESH, KEPT };
// Only registers the case; it runs later, inside RunSpecifiedBenchmarks(). `operation` is copied
// into the benchmark, but whatever it points or refers to must live until then.
template <typename Operation>
void registerCase(const std::string& name, std::size_t bytes, Operation operation, Clock clock = Clock::CPU,
                  Output output = Output::FRESH) {
    benchmark::internal::Benchmark* registered =
        benchmark::RegisterBenchmark(name.c_str(), [bytes, operation, output](benchmark::State& state) {
            // Lives for one call of the benchmark function, so with Output::KEPT the first
            // iteration of a call still pays for growing the string, and the later ones reuse its
            // memory.
            std::string kept;
            for (auto _ : state) {
                // Declared inside the timed loop on purpose: allocating and freeing the output
                // belongs to what Output::FRESH measures.
                std::string fresh;
                std::string& out = output == Output::KEPT ? kept : fresh;
                const bool ok = operation(out);
                benchmark::DoNotOptimize(out.data());
                if (!ok) {
                    // Marks the run as failed, which makes SummaryReporter leave it out, so no
                    // speed is shown for an operation that did not work.
                    state.SkipWithError("operation failed");
                    break;
                }
            }
            // `bytes` is the uncompressed size for compression and decompression alike, which
            // makes their rates comparable.
            state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
        });
    registered->Unit(benchmark::kMillisecond);
    if (clock == Clock::WALL) registered->UseRealTime();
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
    std::map<std::string, fourStream::Encoded> fourStreamForm;
    // Each codec has to restore the input exactly before anything is timed; the first mismatch
    // ends the program with 1.
    for (const Input& input : inputs) {
        Sizes& s = sizes[input.name];
        s.original = input.data.size();
        s.entropy = entropyBytes(input.data);
        std::string restored;
        // The || keeps the order: decompress() runs only after compress() has filled the form, and
        // the comparison only after both succeeded.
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
        if (!exactDecompress(genericForm[input.name], restored) || restored != input.data) {
            std::printf("error: the exact decoder does not round-trip %s\n", input.name.c_str());
            return 1;
        }
        fourStreamForm[input.name] = fourStream::encode(input.data);
        // `restored` still holds the right text from the check before. Overwriting it with zeros
        // makes sure that the comparison below sees only what fourStream::decode() wrote.
        restored.assign(input.data.size(), '\0');
        fourStream::decode(fourStreamForm[input.name], &restored[0]);
        if (restored != input.data) {
            std::printf("error: the four-stream yardstick does not round-trip %s\n", input.name.c_str());
            return 1;
        }
        s.generic = genericForm[input.name].size();
        s.fixed = fixedForm[input.name].size();
#if defined(LUMO_BENCH_HAVE_ZLIB)
        if (!zlibHuffmanDeflate(input.data, zlibForm[input.name]) ||
            !zlibInflate(zlibForm[input.name], restored, input.data.size()) || restored != input.data) {
            std::printf("error: zlib does not round-trip %s\n", input.name.c_str());
            return 1;
        }
        s.zlib = zlibForm[input.name].size();
#endif
    }

    // The lambdas capture pointers, not copies of the data; `inputs` and the maps of compressed
    // forms last until main() returns, after all cases have run.
    for (const Input& input : inputs) {
        const std::string* data = &input.data;
        const std::string* generic = &genericForm[input.name];
        const std::string* fixed = &fixedForm[input.name];
        const std::size_t bytes = data->size();
        registerCase("generic_compress/" + input.name, bytes,
                     [data](std::string& out) { return HuffmanGeneric::compress(*data, out) == SUCCESS; });
        registerCase("generic_decompress/" + input.name, bytes,
                     [generic](std::string& out) { return HuffmanGeneric::decompress(*generic, out) == SUCCESS; });
        registerCase("exact_decompress/" + input.name, bytes,
                     [generic](std::string& out) { return exactDecompress(*generic, out); });
        const fourStream::Encoded* four = &fourStreamForm[input.name];
        // The output is sized inside the timed operation, because this decoder writes into an
        // existing buffer while the others are timed with the making of their output.
        registerCase("fourstream_reference/" + input.name, bytes, [four, bytes](std::string& out) {
            out.assign(bytes, '\0');
            fourStream::decode(*four, &out[0]);
            return true;
        });
        registerCase("fixed_compress/" + input.name, bytes,
                     [data](std::string& out) { return HuffmanFixed::compress(*data, out) == SUCCESS; });
        registerCase("fixed_decompress/" + input.name, bytes,
                     [fixed](std::string& out) { return HuffmanFixed::decompress(*fixed, out) == SUCCESS; });
#if defined(LUMO_BENCH_HAVE_ZLIB)
        const std::string* zlib = &zlibForm[input.name];
        registerCase("zlib_huffman_deflate/" + input.name, bytes,
                     [data](std::string& out) { return zlibHuffmanDeflate(*data, out); });
        registerCase("zlib_inflate/" + input.name, bytes,
                     [zlib, bytes](std::string& out) { return zlibInflate(*zlib, out, bytes); });
#endif
    }

    // Thread rows on the enlarged files; their compressed forms are made here and checked like the others.
    const std::vector<Input> enlarged = enlargedInputs(inputs);
    std::map<std::string, std::string> enlargedGeneric, enlargedFixed;
    for (const Input& input : enlarged) {
        std::string restored;
        // The check uses 4 threads so that the threaded path is compared with the original text;
        // the timed cases look only at the returned status.
        if (HuffmanGeneric::compress(input.data, enlargedGeneric[input.name]) != SUCCESS ||
            HuffmanGeneric::decompress(enlargedGeneric[input.name], restored, 4) != SUCCESS || restored != input.data ||
            HuffmanFixed::compress(input.data, enlargedFixed[input.name]) != SUCCESS ||
            HuffmanFixed::decompress(enlargedFixed[input.name], restored, 4) != SUCCESS || restored != input.data) {
            std::printf("error: %s does not round-trip on 4 threads\n", input.name.c_str());
            return 1;
        }
        for (const Output output : {Output::FRESH, Output::KEPT}) {
            for (const unsigned threads : threadCounts) {
                const std::string* generic = &enlargedGeneric[input.name];
                const std::string* fixed = &enlargedFixed[input.name];
                // Gives names such as "generic_decompress/kept/kjv.txt_16MiB/threads:4". The
                // thread summary puts the same parts together again.
                const std::string suffix = std::string(output == Output::KEPT ? "kept/" : "") + input.name +
                                           "/threads:" + std::to_string(threads);
                registerCase(
                    "generic_decompress/" + suffix, input.data.size(),
                    [generic, threads](std::string& out) {
                        return HuffmanGeneric::decompress(*generic, out, threads) == SUCCESS;
                    },
                    Clock::WALL, output);
                registerCase(
                    "fixed_decompress/" + suffix, input.data.size(),
                    [fixed, threads](std::string& out) {
                        return HuffmanFixed::decompress(*fixed, out, threads) == SUCCESS;
                    },
                    Clock::WALL, output);
            }
        }
    }

    // Codes all 3 bits long: the default path on one thread and four, with the output kept, beside the single-lane
    // table decoding into a buffer that exists already.
    const std::string threeBit = threeBitInput();
    std::string threeBitForm;
    {
        // The block frees this 16 MiB copy before the benchmarks run.
        std::string restored;
        if (HuffmanGeneric::compress(threeBit, threeBitForm) != SUCCESS ||
            HuffmanGeneric::decompress(threeBitForm, restored, 4) != SUCCESS || restored != threeBit) {
            std::printf("error: the 3-bit input does not round-trip\n");
            return 1;
        }
    }
    namespace detail = lumoUtils::compression::algorithm::detail;
    // The first 256 bytes of the form are the table the tree is built from, as in
    // exactDecompress().
    const detail::NodePtr threeBitRoot =
        detail::buildTree(std::vector<std::uint8_t>(threeBitForm.begin(), threeBitForm.begin() + 256));
    // Built once outside the timing, so threebit_table_into_buffer measures decoding alone, while
    // threebit_decompress starts from the compressed string in each iteration.
    const detail::TableDecoder threeBitDecoder(*threeBitRoot);
    for (const unsigned threads : {1u, 4u}) {
        registerCase(
            "threebit_decompress/kept/threads:" + std::to_string(threads), threeBit.size(),
            [&threeBitForm, threads](std::string& out) {
                return HuffmanGeneric::decompress(threeBitForm, out, threads) == SUCCESS;
            },
            Clock::WALL, Output::KEPT);
    }
    registerCase(
        "threebit_table_into_buffer", threeBit.size(),
        [&threeBitForm, &threeBitDecoder](std::string& out) {
            // With the output kept, this grows the string in the first iteration and does nothing
            // in the later ones.
            out.resize(std::size_t{enlargedSize3Bit});
            // Skips the 256-byte table and the 4-byte size; the size is passed as an argument
            // instead.
            return threeBitDecoder.decode(reinterpret_cast<const unsigned char*>(threeBitForm.data()) + 260,
                                          threeBitForm.size() - 260, static_cast<std::uint32_t>(enlargedSize3Bit),
                                          &out[0]) == SUCCESS;
        },
        Clock::WALL, Output::KEPT);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Uses find() so that a missing row gives 0 and adds nothing to the map. Rows are missing when
    // a case failed, was filtered out on the command line or needs a zlib that was not built in.
    auto rate = [&](const std::string& operation, const std::string& input) {
        const auto found = reporter.rates.find(operation + "/" + input);
        return found == reporter.rates.end() ? 0.0 : found->second / 1e6;
    };
    // A missing peer has rate 0; the ratio is then shown as 0 instead of infinity.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf(
        "\nSpeed in MB/s (10^6 bytes of uncompressed data per second); ratios against the peers of this run.\n");
    std::printf("| input | generic comp | fixed comp | zlib huff deflate | generic/zlib comp | fixed/zlib comp |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Input& input : inputs) {
        const std::string& n = input.name;
        const double gc = rate("generic_compress", n), fc = rate("fixed_compress", n);
        const double zc = rate("zlib_huffman_deflate", n);
        std::printf("| %s | %.0f | %.0f | %.0f | %.2f | %.2f |\n", n.c_str(), gc, fc, zc, ratio(gc, zc), ratio(fc, zc));
    }
    std::printf("\nDecompression: exact = the exact decoder alone (a plain bit walk); four-stream = the yardstick "
                "decoder on its own four-stream form of the same data.\n");
    std::printf("| input | generic | fixed | exact | zlib inflate | four-stream | generic/zlib | generic/four-stream "
                "| generic/exact | fixed/zlib | targets (3x zlib, 0.9x four-stream) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Input& input : inputs) {
        const std::string& n = input.name;
        const double gd = rate("generic_decompress", n), fd = rate("fixed_decompress", n);
        const double ed = rate("exact_decompress", n), zd = rate("zlib_inflate", n);
        const double yd = rate("fourstream_reference", n);
        std::string verdict = "none set";
        // Both peers are needed for a verdict, so a build without zlib shows "none set" for every
        // input. With generic at 950, zlib at 300 and four-stream at 1000 MB/s the ratios are 3.17
        // and 0.95, and both targets are met.
        if (input.hasTarget && zd > 0 && yd > 0) {
            verdict =
                std::string(ratio(gd, zd) >= 3.0 ? "met" : "MISSED") + ", " + (ratio(gd, yd) >= 0.9 ? "met" : "MISSED");
        }
        std::printf("| %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f | %s |\n", n.c_str(), gd, fd,
                    ed, zd, yd, ratio(gd, zd), ratio(gd, yd), ratio(gd, ed), ratio(fd, zd), verdict.c_str());
    }
    std::printf("\nDecompression on threads, MB/s, on the corpus files repeated to 16 and 64 MiB; kept = the output "
                "string kept from call to call.\n");
    std::printf(
        "| input | codec | output | 1 thread | 2 threads | 4 threads | 8 threads | 4 threads / 1 | target (3x) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Input& input : enlarged) {
        // The prefix is the same as in the registered names: empty for a new output, "kept/" for
        // one kept between calls.
        for (const char* output : {"", "kept/"}) {
            for (const char* codec : {"generic_decompress", "fixed_decompress"}) {
                double r[4] = {};
                for (std::size_t t = 0; t < 4; ++t)
                    r[t] = rate(codec, output + input.name + "/threads:" + std::to_string(threadCounts[t]));
                // r[2] is the figure for 4 threads and r[0] the one for a single thread. If either
                // is missing the ratio is 0, which prints as "MISSED".
                std::printf("| %s | %s | %s | %.0f | %.0f | %.0f | %.0f | %.2f | %s |\n", input.name.c_str(), codec,
                            *output != '\0' ? "kept" : "new", r[0], r[1], r[2], r[3], ratio(r[2], r[0]),
                            ratio(r[2], r[0]) >= 3.0 ? "met" : "MISSED");
            }
        }
    }
    {
        const double one = rate("threebit_decompress", "kept/threads:1");
        const double four = rate("threebit_decompress", "kept/threads:4");
        // This name has no "/" part, so rate(), which always joins two parts with one, cannot look
        // it up.
        const auto found = reporter.rates.find("threebit_table_into_buffer");
        const double table = found == reporter.rates.end() ? 0.0 : found->second / 1e6;
        std::printf("\nCodes all 3 bits long, 16 MiB, MB/s: one thread %.0f, single-lane table into a buffer %.0f "
                    "(%.2f, target 0.95), four threads %.0f (%.2f of one thread, target 2).\n",
                    one, table, ratio(one, table), four, ratio(four, one));
    }
    std::printf("\nCompressed size as a fraction of the original (entropy: the order-0 bound).\n");
    std::printf(
        "| input | bytes | generic | fixed | zlib huffman-only | order-0 entropy |\n|---|---|---|---|---|---|\n");
    for (const Input& input : inputs) {
        const Sizes& s = sizes[input.name];
        const double original = static_cast<double>(s.original);
        // The entropy counts code bits only, while the generic form also carries its 260 leading
        // bytes, so that column stays above the bound even for the one-value input.
        std::printf("| %s | %llu | %.4f | %.4f | %.4f | %.4f |\n", input.name.c_str(),
                    static_cast<unsigned long long>(s.original), static_cast<double>(s.generic) / original,
                    static_cast<double>(s.fixed) / original, static_cast<double>(s.zlib) / original,
                    s.entropy / original);
    }
    // Missed speed targets are only printed; they do not change the exit code, unlike a failed
    // round trip.
    return 0;
}
