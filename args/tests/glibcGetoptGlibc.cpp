// SPDX-License-Identifier: MIT
#include "glibcGetopt.hpp"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace argParserTests {

namespace {

// getopt_long writes its messages to standard error; they are caught in a temporary file for the run.
class StderrCapture {
public:
    // Standard error is flushed before descriptor 2 is redirected, so text buffered earlier still
    // goes to its old target and not into the file.
    StderrCapture() : file(std::tmpfile()), saved(dup(2)) {
        if (file == nullptr || saved < 0) throw std::runtime_error("cannot capture standard error");
        std::fflush(stderr);
        dup2(fileno(file), 2);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture: restore comes first so that buffered messages reach the file. The rewind
    // is needed because writing left the file position at the end.
    std::string text() {
        restore();
        std::string content;
        std::rewind(file);
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
            content += static_cast<char>(c);
        return content;
    }

private:
    // Runs once; saved = -1 turns later calls into no-ops, so the destructor may follow text().
    // The flush must precede dup2, or late messages would miss the file.
    void restore() {
        if (saved < 0) return;
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        saved = -1;
    }

    std::FILE* file;
    int saved;
};

std::string firstMessage(const std::string& captured) {
    const std::string prefix = "prog: ";
    // Without a line feed, find returns npos and substr keeps everything, so an empty capture
    // gives an empty message.
    std::string line = captured.substr(0, captured.find('\n'));
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    return line;
}

} // namespace

bool glibcGetoptAvailable() {
    return true;
}

GetoptRun runGlibcGetopt(const std::vector<GetoptOption>& table, const std::vector<std::string>& words) {
    std::string shortOptions;
    std::vector<option> longOptions;
    for (const GetoptOption& entry : table) {
        shortOptions += entry.shortName;
        if (entry.takesValue) shortOptions += ':';
        // The short name is also the long option's return code, so both forms report the same
        // number. The unsigned char keeps it from turning negative and being mistaken for the -1
        // that ends the loop.
        longOptions.push_back({entry.longName.c_str(), entry.takesValue ? required_argument : no_argument, nullptr,
                               static_cast<unsigned char>(entry.shortName)});
    }
    shortOptions += 'h';
    longOptions.push_back({"help", no_argument, nullptr, 'h'});
    // getopt_long finds the end of the table by this zero entry.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt_long permutes the pointer array, so it gets copies of the words of its own.
    std::vector<std::vector<char>> texts;
    texts.emplace_back(std::vector<char>{'p', 'r', 'o', 'g', '\0'});
    for (const std::string& word : words) {
        texts.emplace_back(word.begin(), word.end());
        texts.back().push_back('\0');
    }
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(texts.size());

    // With this variable set, getopt_long would stop at the first free argument instead of
    // permuting.
    unsetenv("POSIXLY_CORRECT");
    optind = 0; // a full reinitialisation, permutation state included
    opterr = 1;
    GetoptRun run;
    StderrCapture capture;
    bool failed = false;
    for (;;) {
        const int result = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (result == -1) break;
        // An unknown option and a missing value both return '?', as the short options do not start
        // with a colon.
        if (result == '?') {
            failed = true;
            break;
        }
        // The table's size is the default index, so 'h' keeps it when no entry has that short
        // name.
        GetoptEvent event{table.size(), optarg != nullptr ? optarg : ""};
        for (std::size_t index = 0; index < table.size(); ++index) {
            if (static_cast<unsigned char>(table[index].shortName) == result) event.option = index;
        }
        run.events.push_back(event);
    }
    run.error = firstMessage(capture.text());
    run.succeeded = !failed;
    if (!failed) {
        // After the permutation the free arguments stand together from optind to the end.
        for (int index = optind; index < argc; ++index)
            run.freeArguments.emplace_back(argv[static_cast<std::size_t>(index)]);
    }
    return run;
}

} // namespace argParserTests
