// SPDX-License-Identifier: MIT
// Parse speed of lumo_argParser's Gnu dialect against its Exact dialect, on one command line of 1,000 words that
// both read alike (long and short options with separate values, flags before options, free arguments) over a
// registry of twelve variables, as a program with a dozen options has. Ends with the Gnu/Exact ratio of this run.
#include <lumoUtils/argParser.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::argParser::ArgDialect;
using lumoUtils::argParser::ArgumentList;
using lumoUtils::argParser::Parser;
using lumoUtils::argParser::Variable;

constexpr std::size_t wordCount = 1000;

// Eight words a round: "--size 12 -n name-7 -v --name x7 file7.txt"; the flag -v stands before an option, so the
// Exact dialect does not take the next word as its value either.
std::vector<std::string> commandLine() {
    std::vector<std::string> words;
    for (std::size_t round = 0; words.size() < wordCount; ++round) {
        const std::string n = std::to_string(round);
        for (const std::string& word : {std::string("--size"), n, std::string("-n"), "name-" + n, std::string("-v"),
                                        std::string("--name"), "x" + n, "file" + n + ".txt"}) {
            if (words.size() < wordCount) words.push_back(word);
        }
    }
    return words;
}

// The variables of one parse; made afresh for each, since repeated values pile up in a variable across parses.
struct Options {
    Variable<std::string> output{"output", "o", ""};
    Variable<std::string> level{"level", "l", ""};
    Variable<bool> force{"force", "f", ""};
    Variable<bool> quiet{"quiet", "q", ""};
    Variable<unsigned> threads{"threads", "T", ""};
    Variable<std::string> dialect{"dialect", "", ""};
    Variable<bool> keep{"keep", "k", ""};
    Variable<bool> stdoutFlag{"stdout", "c", ""};
    Variable<double> ratio{"ratio", "r", ""};
    Variable<int> size{"size", "s", "", false, true};
    Variable<std::string> name{"name", "n", "", false, true};
    Variable<bool> verbose{"verbose", "v", "", false, true};
};

void parse(benchmark::State& state, ArgDialect dialect) {
    const std::vector<std::string> words = commandLine();
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    Parser::setDialect(dialect);
    for (auto _ : state) {
        state.PauseTiming();
        auto options = std::make_unique<Options>();
        auto freeArguments = std::make_unique<ArgumentList>();
        state.ResumeTiming();
        const auto result = Parser::parseArguments(argv.data(), static_cast<std::int32_t>(argv.size()));
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        if (result != SUCCESS || freeArguments->size() != wordCount / 8 || options->size.getValues().size() != 124) {
            state.SkipWithError(
                ("the command line did not parse as intended: " + Parser::getLastParserError()).c_str());
        }
        freeArguments.reset();
        options.reset();
        state.ResumeTiming();
    }
    Parser::setDialect(ArgDialect::Exact);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(wordCount));
}

// Keeps the time per parse of every row (the median when there are repetitions) for the closing summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const std::string name = run.run_name.str();
            const double perParse = run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Aggregate || nanoseconds.count(name) == 0) nanoseconds[name] = perParse;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("parse/exact", parse, ArgDialect::Exact)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("parse/gnu", parse, ArgDialect::Gnu)->Unit(benchmark::kMicrosecond);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double exact = reporter.nanoseconds["parse/exact"];
    const double gnu = reporter.nanoseconds["parse/gnu"];
    if (exact > 0 && gnu > 0) {
        const double ratio = gnu / exact;
        std::printf("\n%zu words: Exact %.1f us, Gnu %.1f us per parse; Gnu/Exact %.2f (goal: at most 1.50, %s)\n",
                    wordCount, exact / 1e3, gnu / 1e3, ratio, ratio <= 1.5 ? "met" : "MISSED");
    }
    return 0;
}
