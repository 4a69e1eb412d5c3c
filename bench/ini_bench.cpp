// SPDX-License-Identifier: MIT
// Load and save speed of lumo_iniParser, in its Exact and its Common dialect, against inih (load only: it has no
// writer) and SimpleIni, in one run on the same generated files: a 10 MB file of many sections with comments and blank
// lines, one section of 200,000 keys, and the same 200,000 keys spread over 2,000 sections (which shows that a big
// section costs no more). Saves are timed in wall-clock time: lumo_iniParser waits for the data to reach the disk
// before it renames. Edits: the 200,000 keys of the one-section file set one by one into a new document (to compare
// with loading that file), and all of them removed one by one from the loaded file, first line first, against
// SimpleIni doing the same.
#include <lumoUtils/iniParser.hpp>

#include <benchmark/benchmark.h>

#if defined(LUMO_HAVE_INIH)
#include <ini.h>
#endif
#if defined(LUMO_HAVE_SIMPLEINI)
#include <SimpleIni.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::iniParser::IniDialect;
using lumoUtils::iniParser::IniParser;

// Deterministic pseudo-random numbers, so every run measures the same files.
class Random {
public:
    // A linear congruential step modulo 2^64, where unsigned overflow wraps by definition. The low
    // bits of such a generator repeat after short periods, so the low 33 are dropped and the
    // result keeps 31 bits, 0 to 2^31 - 1.
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // Gives 0 to bound - 1; bound must not be 0, which would divide by zero.
    std::uint32_t below(std::uint32_t bound) { return next() % bound; }

private:
    // The fixed seed makes each new Random repeat the same sequence. oneSectionKeys() depends on
    // this to rebuild exactly the keys that are in one-section.ini.
    std::uint64_t state_ = 0x1234567;
};

// Random text with a length from minLength to maxLength, both included, so a minLength of 0 can
// give an empty string. The alphabet has no '=', ';', '[' or line break, so a word can't be
// mistaken for INI syntax.
std::string word(Random& random, std::size_t minLength, std::size_t maxLength) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz_0123456789";
    std::string text;
    // For 3 and 12 this is 3 + below(10), so 3 to 12. minLength must not exceed maxLength, or the
    // unsigned subtraction wraps.
    const std::size_t length = minLength + random.below(static_cast<std::uint32_t>(maxLength - minLength + 1));
    // sizeof letters is 38 because it counts the terminating zero; the - 1 keeps that byte out of
    // the text.
    for (std::size_t i = 0; i < length; ++i)
        text += letters[random.below(sizeof letters - 1)];
    return text;
}

// The index after the last underscore makes the key unique as long as the caller doesn't reuse an
// index within a section: two equal random words still give, say, abc_4 and abc_5. The value may
// be empty.
std::string keyLine(Random& random, std::size_t index) {
    return word(random, 3, 12) + "_" + std::to_string(index) + "=" + word(random, 0, 40) + "\n";
}

// About 10 MB: sections in name order, each with a comment, 5 to 40 keys, a few comments and blank lines among them.
std::string manySections() {
    Random random;
    std::string text = "; generated configuration\nversion=1\n\n";
    // The size is checked only between sections, so the text ends with a complete section and
    // passes 10,000,000 bytes by less than one section.
    for (int section = 0; text.size() < 10'000'000; ++section) {
        char header[32];
        // Zero padding keeps name order equal to numeric order up to 999999. A six-digit header
        // takes 16 characters and the terminating zero, well within the buffer.
        std::snprintf(header, sizeof header, "[section%06d]\n", section);
        text += header;
        text += "; " + word(random, 10, 60) + "\n";
        // below(36) gives 0 to 35, hence 5 to 40 keys.
        const std::uint32_t keys = 5 + random.below(36);
        for (std::uint32_t k = 0; k < keys; ++k) {
            text += keyLine(random, k);
            // On average one key line in eight is followed by a comment and one in ten by a blank
            // line, drawn independently, so both can follow the same key.
            if (random.below(8) == 0) text += ";" + word(random, 5, 50) + "\n";
            if (random.below(10) == 0) text += "\n";
        }
        text += "\n";
    }
    return text;
}

// Spreads the keys evenly; the division drops a remainder, so keys should be a multiple of
// sections. 200,000 over 2,000 gives 100 keys in each. The index restarts at 0 per section, which
// keeps keys unique within a section.
std::string keysInSections(std::size_t keys, std::size_t sections) {
    Random random;
    std::string text;
    for (std::size_t section = 0; section < sections; ++section) {
        char header[32];
        std::snprintf(header, sizeof header, "[section%06zu]\n", section);
        text += header;
        for (std::size_t k = 0; k < keys / sections; ++k)
            text += keyLine(random, k);
    }
    return text;
}

// Owns a temporary folder with the three generated inputs, and the save benchmarks put their
// output there too. Copying is disabled because the destructor deletes the folder, and a second
// owner would delete it under the first.
class Files {
public:
    Files() {
        // The clock reading in the name keeps the folders of separate runs apart.
        folder_ = std::filesystem::temp_directory_path() /
                  ("lumo_ini_bench_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        // The folder has to exist before the first write(), since an ofstream doesn't create
        // directories.
        std::filesystem::create_directories(folder_);
        write("many.ini", manySections());
        write("one-section.ini", keysInSections(200'000, 1));
        write("spread.ini", keysInSections(200'000, 2'000));
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;
    ~Files() {
        // With an error_code a failed removal is ignored; the throwing overload would end the
        // program, as destructors are noexcept by default.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    std::int64_t size(const std::string& name) const {
        return static_cast<std::int64_t>(std::filesystem::file_size(folder_ / name));
    }

private:
    // Binary mode keeps '\n' as one byte on every platform, so the file has exactly the bytes of
    // text. The temporary stream is destroyed at the end of the statement, which flushes and
    // closes the file before anything reads it.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    std::filesystem::path folder_;
};

// Built on the first call and destroyed at normal program exit, which removes the folder. main()
// makes that first call, so generating the inputs isn't part of a measurement.
const Files& files() {
    static const Files instance;
    return instance;
}

// The keys and values of the one-section file, in its order.
const std::vector<std::pair<std::string, std::string>>& oneSectionKeys() {
    // Generates the text again instead of reading the file; the arguments must stay the same as
    // those used for one-section.ini in Files, or lumoRemoveAll and simpleIniRemoveAll would ask
    // for keys that aren't there.
    static const auto pairs = [] {
        std::vector<std::pair<std::string, std::string>> out;
        const std::string text = keysInSections(200'000, 1);
        std::size_t start = text.find('\n') + 1; // after the header
        // Every line ends in '\n', so after the last one start equals the text size, find returns
        // npos and the loop ends.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            // The first '=' is the separator, as words contain none. For "abc_0=xy" at start 0,
            // equals is 5 and end is 8: the key is 5 characters, the value 8 - 5 - 1 = 2.
            const std::size_t equals = text.find('=', start);
            out.emplace_back(text.substr(start, equals - start), text.substr(equals + 1, end - equals - 1));
        }
        return out;
    }();
    return pairs;
}

// "load" times the load call alone; "load+free" also the destruction of the document, which for containers of many
// small strings costs about as much again (inih builds no document, so it has only the first form).
void lumoLoad(benchmark::State& state, const char* name, bool timeFree, IniDialect dialect) {
    // The path is built before the loop, so only the parser's work is timed.
    const std::string path = files().path(name);
    for (auto _ : state) {
        // Held by pointer so that reset() destroys the document at a chosen point, inside the
        // timing or in a pause. Construction is timed in both forms.
        auto ini = std::make_unique<IniParser>(dialect);
        if (ini->load(path) != SUCCESS) state.SkipWithError("load failed");
        if (!timeFree) state.PauseTiming();
        ini.reset();
        if (!timeFree) state.ResumeTiming();
    }
    // Throughput counts the size of the input file once per iteration.
    state.SetBytesProcessed(state.iterations() * files().size(name));
}

// Loads once, outside the timing, then saves the same unchanged document again and again. The
// output has its own name, so the input stays intact for the other benchmarks; from the second
// iteration on, a save finds the file of the previous one. Throughput is based on the input's
// size, not on the size of what was written.
void lumoSave(benchmark::State& state, const char* name) {
    IniParser ini;
    if (ini.load(files().path(name)) != SUCCESS) state.SkipWithError("load failed");
    const std::string out = files().path(std::string("lumo-out-") + name);
    for (auto _ : state)
        if (ini.save(out) != SUCCESS) state.SkipWithError("save failed");
    state.SetBytesProcessed(state.iterations() * files().size(name));
}

// Each iteration starts with an empty document, because in a reused one the keys would exist
// already and the loop would measure overwriting. Destruction is left out of the time, and the
// result is given in keys per second.
void lumoSetNewKeys(benchmark::State& state, IniDialect dialect) {
    const auto& pairs = oneSectionKeys();
    for (auto _ : state) {
        auto ini = std::make_unique<IniParser>(dialect);
        for (const auto& [key, value] : pairs)
            if (ini->setValue("section000000", key, value) != SUCCESS) state.SkipWithError("setValue refused");
        state.PauseTiming();
        ini.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pairs.size()));
}

// An iteration uses up its document, so each one loads the file afresh while the timer is paused.
// Only the removals are timed.
void lumoRemoveAll(benchmark::State& state, IniDialect dialect) {
    const auto& pairs = oneSectionKeys();
    for (auto _ : state) {
        state.PauseTiming();
        auto ini = std::make_unique<IniParser>(dialect);
        if (ini->load(files().path("one-section.ini")) != SUCCESS) state.SkipWithError("load failed");
        state.ResumeTiming();
        for (const auto& pair : pairs)
            if (ini->removeValue("section000000", pair.first) != SUCCESS) state.SkipWithError("removeValue failed");
        state.PauseTiming();
        ini.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pairs.size()));
}

#if defined(LUMO_HAVE_INIH)
// What inihHandler gathers; it gives the callback a result that depends on every key and value.
struct InihTotals {
    std::size_t keys = 0;
    std::size_t valueBytes = 0;
};

// inih calls this once per key. Returning nonzero reports success; 0 would make ini_parse report
// an error for that line.
int inihHandler(void* user, const char*, const char*, const char* value) {
    auto* totals = static_cast<InihTotals*>(user);
    ++totals->keys;
    totals->valueBytes += std::char_traits<char>::length(value);
    return 1;
}

void inihLoad(benchmark::State& state, const char* name) {
    const std::string path = files().path(name);
    for (auto _ : state) {
        InihTotals totals;
        // ini_parse gives 0 on success, a negative number when the file can't be opened or memory
        // runs out, and otherwise the number of the first bad line, so any nonzero result is a
        // failure.
        if (ini_parse(path.c_str(), inihHandler, &totals) != 0) state.SkipWithError("ini_parse failed");
        benchmark::DoNotOptimize(totals);
    }
    state.SetBytesProcessed(state.iterations() * files().size(name));
}
#endif

#if defined(LUMO_HAVE_SIMPLEINI)
// Takes the same steps as lumoLoad, with the same parts timed, so the two can be compared
// directly. SimpleIni's error codes are negative.
void simpleIniLoad(benchmark::State& state, const char* name, bool timeFree) {
    const std::string path = files().path(name);
    for (auto _ : state) {
        auto ini = std::make_unique<CSimpleIniA>();
        if (ini->LoadFile(path.c_str()) < 0) state.SkipWithError("LoadFile failed");
        if (!timeFree) state.PauseTiming();
        ini.reset();
        if (!timeFree) state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * files().size(name));
}

void simpleIniSetNewKeys(benchmark::State& state) {
    const auto& pairs = oneSectionKeys();
    for (auto _ : state) {
        auto ini = std::make_unique<CSimpleIniA>();
        // SetValue returns different positive codes for an inserted and an updated key, so only a
        // negative result is a failure.
        for (const auto& [key, value] : pairs)
            if (ini->SetValue("section000000", key.c_str(), value.c_str()) < 0) state.SkipWithError("SetValue failed");
        state.PauseTiming();
        ini.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pairs.size()));
}

// The counterpart of lumoRemoveAll: the same keys in the same order, with loading and destruction
// outside the timing.
void simpleIniRemoveAll(benchmark::State& state) {
    const auto& pairs = oneSectionKeys();
    for (auto _ : state) {
        state.PauseTiming();
        auto ini = std::make_unique<CSimpleIniA>();
        if (ini->LoadFile(files().path("one-section.ini").c_str()) < 0) state.SkipWithError("LoadFile failed");
        state.ResumeTiming();
        for (const auto& pair : pairs)
            if (!ini->Delete("section000000", pair.first.c_str())) state.SkipWithError("Delete failed");
        state.PauseTiming();
        ini.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pairs.size()));
}

void simpleIniSave(benchmark::State& state, const char* name) {
    CSimpleIniA ini;
    if (ini.LoadFile(files().path(name).c_str()) < 0) state.SkipWithError("LoadFile failed");
    const std::string out = files().path(std::string("simpleini-out-") + name);
    // The false argument saves without a UTF-8 byte order mark.
    for (auto _ : state)
        if (ini.SaveFile(out.c_str(), false) < 0) state.SkipWithError("SaveFile failed");
    state.SetBytesProcessed(state.iterations() * files().size(name));
}
#endif

void registerEdits() {
    // The pair type is written out because the element type of a braced list in a range-for can't
    // be deduced from nested braces.
    for (const auto& [suffix, dialect] : {std::pair<const char*, IniDialect>{"lumo", IniDialect::Exact},
                                          std::pair<const char*, IniDialect>{"lumo-common", IniDialect::Common}}) {
        benchmark::RegisterBenchmark((std::string("setValue-new-keys/") + suffix + "/one-section.ini").c_str(),
                                     lumoSetNewKeys, dialect)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("removeValue-all/") + suffix + "/one-section.ini").c_str(),
                                     lumoRemoveAll, dialect)
            ->Unit(benchmark::kMillisecond);
    }
#if defined(LUMO_HAVE_SIMPLEINI)
    benchmark::RegisterBenchmark("setValue-new-keys/simpleini/one-section.ini", simpleIniSetNewKeys)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("removeValue-all/simpleini/one-section.ini", simpleIniRemoveAll)
        ->Unit(benchmark::kMillisecond);
#endif
}

void registerAll() {
    // The benchmarks run after this function has returned, so the name passed on to them must
    // outlive it; these pointers refer to string literals, which do.
    for (const char* name : {"many.ini", "one-section.ini", "spread.ini"}) {
        const std::string suffix = std::string("/") + name;
        for (const bool timeFree : {false, true}) {
            const std::string kind = timeFree ? "load+free/" : "load/";
            benchmark::RegisterBenchmark((kind + "lumo" + suffix).c_str(), lumoLoad, name, timeFree, IniDialect::Exact)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((kind + "lumo-common" + suffix).c_str(), lumoLoad, name, timeFree,
                                         IniDialect::Common)
                ->Unit(benchmark::kMillisecond);
#if defined(LUMO_HAVE_SIMPLEINI)
            benchmark::RegisterBenchmark((kind + "simpleini" + suffix).c_str(), simpleIniLoad, name, timeFree)
                ->Unit(benchmark::kMillisecond);
#endif
        }
#if defined(LUMO_HAVE_INIH)
        // Stands outside the timeFree loop, since inih has no document to free and would be
        // registered twice.
        benchmark::RegisterBenchmark(("load/inih" + suffix).c_str(), inihLoad, name)->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark(("save/lumo" + suffix).c_str(), lumoSave, name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#if defined(LUMO_HAVE_SIMPLEINI)
        // Wall-clock time here as well, so that both save figures measure the same thing.
        benchmark::RegisterBenchmark(("save/simpleini" + suffix).c_str(), simpleIniSave, name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
    }
}

} // namespace

int main(int argc, char** argv) {
#if !defined(LUMO_HAVE_INIH)
    std::fprintf(stderr, "inih is not installed (libinih-dev): its load benchmarks are skipped\n");
#endif
#if !defined(LUMO_HAVE_SIMPLEINI)
    std::fprintf(stderr, "SimpleIni is not installed (libsimpleini-dev): its benchmarks are skipped\n");
#endif
    // Initialize takes the benchmark flags it knows out of argv, so it must come before the check
    // for unrecognized arguments. That check returns before the input files are generated.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    files();
    registerAll();
    registerEdits();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
