// SPDX-License-Identifier: MIT
// glibc's getopt_long as a reference for the Gnu dialect: runs one command line over one option table and reports
// what getopt_long returned up to its first error, the first error's text and, after a clean run, the free
// arguments in the order that its permutation leaves them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace argParserTests {

struct GetoptOption {
    std::string longName;
    char shortName;
    bool takesValue;
};

struct GetoptEvent {
    std::size_t option; // index into the table; the table's size stands for the built-in --help/-h
    std::string value;  // optarg, empty for a flag
    bool operator==(const GetoptEvent& other) const { return option == other.option && value == other.value; }
};

struct GetoptRun {
    bool succeeded = false;
    std::string error; // the first message, without the "prog: " prefix and the line feed
    std::vector<GetoptEvent> events;
    std::vector<std::string> freeArguments;
};

/// Whether this C library is glibc, whose getopt_long the reference runs.
bool glibcGetoptAvailable();

/// Runs getopt_long with permutation (no "+" or "-" in front of the short options, POSIXLY_CORRECT unset) over
/// "prog" followed by `words`, with the table's options and --help/-h. Stops at the first error.
GetoptRun runGlibcGetopt(const std::vector<GetoptOption>& table, const std::vector<std::string>& words);

} // namespace argParserTests
