// SPDX-License-Identifier: MIT
// The lumo command line as scripts rely on it: help, version and the documented exit statuses.
#include "toolRunner.hpp"

#include <gtest/gtest.h>

namespace {

using toolTest::runLumo;
using toolTest::TempFolder;

// Runs lumo once for each row and wants exit status 0 with the row's text somewhere on standard
// output. EXPECT rather than ASSERT lets the remaining rows run after one fails.
TEST(LumoCommandLine, HelpAndVersionSucceedOnStandardOutput) {
    TempFolder folder;
    const struct {
        std::vector<std::string> args;
        // Matched as a substring, so "lumo 0." accepts every 0.x version, while a major version 1
        // would fail the row.
        const char* text;
    } cases[] = {
        {{"--version"}, "lumo 0."},
        {{"--help"}, "usage: lumo COMMAND"},
        {{"help"}, "commands:"},
        {{"help", "pack"}, "usage: lumo pack"},
        {{"help", "help"}, "usage: lumo COMMAND"},
        {{"pack", "--help"}, "-T, --threads T"},
        {{"pack", "--help"}, "--codec generic|fixed"},
        {{"unpack", "-h"}, "usage: lumo unpack"},
        {{"ini", "--help"}, "name order"},
    };
    for (const auto& entry : cases) {
        // back() needs at least one argument, so a row with empty args cannot go into this table.
        SCOPED_TRACE(entry.args.back());
        const auto run = runLumo(folder, entry.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(entry.text), std::string::npos) << run.out;
    }
}

// Status 2 means the command line itself was refused, status 1 that a well-formed command failed
// at its work. The files named here are never created, so rows such as "pack -q -v a" also prove
// that usage is checked before the input is opened; otherwise they would end with 1.
TEST(LumoCommandLine, UsageErrorsExitWithTwoAndFailuresWithOne) {
    TempFolder folder;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 2, "usage: lumo"},
        {{"frobnicate"}, 2, "lumo: unknown command 'frobnicate'"},
        {{"help", "frobnicate"}, 2, "unknown command"},
        {{"pack"}, 2, "lumo: pack: expects FILE"},
        {{"pack", "--bogus", "a"}, 2, "unknown option --bogus"},
        {{"pack", "-x", "a"}, 2, "unknown option -x"},
        {{"pack", "-cx", "a"}, 2, "unknown option -cx"},
        {{"pack", "a", "--codec"}, 2, "lumo: pack: option '--codec' requires an argument (see lumo pack --help)"},
        {{"pack", "a", "-T"}, 2, "option requires an argument -- 'T'"},
        {{"pack", "--force=yes", "a"}, 2, "doesn't allow an argument"},
        {{"pack", "-T", "many", "a"}, 2, "many"},
        {{"pack", "-B", "30", "a"}, 2, "--block-bits"},
        {{"pack", "-q", "-v", "a"}, 2, "conflict"},
        {{"pack", "--codec", "zip", "a"}, 2, "unknown codec 'zip'"},
        {{"pack", "--output", "", "a"}, 2, "--output is empty"},
        {{"unpack", "notes.txt"}, 2, "no .lumo suffix"},
        {{"pack", "no-such-file"}, 1, "lumo: pack: cannot open no-such-file"},
        {{"unpack", "no-such-file.lumo"}, 1, "lumo: unpack: cannot open"},
    };
    for (const auto& entry : cases) {
        // The trace uses the message because the first row has no arguments to show.
        SCOPED_TRACE(entry.message);
        const auto run = runLumo(folder, entry.args);
        EXPECT_EQ(run.status, entry.status) << run.err;
        EXPECT_NE(run.err.find(entry.message), std::string::npos) << run.err;
    }
}

} // namespace
