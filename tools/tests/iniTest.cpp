// SPDX-License-Identifier: MIT
// lumo ini get/set/unset/list on fixture files: values in, values out, every other line kept byte for byte.
#include "toolRunner.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using toolTest::exists;
using toolTest::readFile;
using toolTest::runLumo;
using toolTest::TempFolder;
using toolTest::writeFile;

// Saving writes the platform's line ends; the fixtures use line feeds.
std::string withLineFeeds(std::string text) {
    // Erasing the carriage return moves the line feed to `position`, where the next search starts.
    // A carriage return without a line feed after it is kept.
    for (auto position = text.find("\r\n"); position != std::string::npos; position = text.find("\r\n", position))
        text.erase(position, 1);
    return text;
}

// Changes the first occurrence alone, and returns the text unchanged when `from` is absent. The
// expected texts built with it therefore depend on the fixture files containing exactly the words
// searched for.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto position = text.find(from);
    if (position != std::string::npos) text.replace(position, from.size(), to);
    return text;
}

// Each test gets its own copy of app.ini in a fresh folder. `file` is the copy the commands work
// on, `fixture` the original bytes to compare with.
class LumoIni : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = readFile(std::string(LUMO_TOOL_TEST_DATA) + "/app.ini");
        // A fatal failure in SetUp keeps the test body from running. Without this check an
        // unreadable fixture would let comparisons of two empty texts pass.
        ASSERT_FALSE(fixture.empty());
        file = folder.path("app.ini");
        writeFile(file, fixture);
    }

    TempFolder folder;
    std::string fixture;
    std::string file;
};

// The whole of standard output is compared, so a script can take it as the value with nothing
// around it.
TEST_F(LumoIni, GetPrintsTheValueAndALineFeed) {
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {{"database", "port", "5432\n"}, {"net", "timeout", "2.5\n"}, {"global", "name", "demo\n"}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.section) + "." + entry.key);
        const auto run = runLumo(folder, {"ini", "get", file, entry.section, entry.key});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, entry.value);
    }
}

// The word APP stands for the fixture's path, which the loop puts in before the run.
TEST_F(LumoIni, GetNamesWhatIsMissing) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"ini", "get", "", "net", "retries"}, "FILE is empty"},
        {{"ini", "get", "nowhere.ini", "net", "retries"}, "cannot read nowhere.ini"},
        {{"ini", "get", "APP", "cache", "size"}, "no section [cache]"},
        {{"ini", "get", "APP", "net", "size"}, "no key 'size' in section [net]"},
    };
    // Copied on purpose: the table is const, and the arguments are rewritten in the loop.
    for (auto entry : cases) {
        for (std::string& arg : entry.args)
            if (arg == "APP") arg = file;
        SCOPED_TRACE(entry.message);
        const auto run = runLumo(folder, entry.args);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(entry.message), std::string::npos) << run.err;
        // The message belongs on standard error; a script that captures the output must not
        // mistake it for a value.
        EXPECT_TRUE(run.out.empty());
    }
}

TEST_F(LumoIni, SetChangesOneLineAndKeepsEveryOther) {
    ASSERT_EQ(runLumo(folder, {"ini", "set", file, "database", "port", "6543"}).status, 0);
    // Comparing the whole file shows both that the line changed and that no other did.
    EXPECT_EQ(withLineFeeds(readFile(file)), replaced(fixture, "port=5432", "port=6543"));
    // An operand that begins with a minus sign is still an operand, and an empty one is allowed.
    ASSERT_EQ(runLumo(folder, {"ini", "set", file, "net", "retries", "-1"}).status, 0);
    ASSERT_EQ(runLumo(folder, {"ini", "set", file, "net", "timeout", ""}).status, 0);
    // The three edits went to the same file one after the other, so the expectation stacks all of
    // them on the fixture.
    EXPECT_EQ(withLineFeeds(readFile(file)),
              replaced(replaced(replaced(fixture, "port=5432", "port=6543"), "retries=3", "retries=-1"), "timeout=2.5",
                       "timeout="));
    EXPECT_EQ(runLumo(folder, {"ini", "get", file, "net", "retries"}).out, "-1\n");
}

TEST_F(LumoIni, SetCreatesTheFileOrSectionWhenMissing) {
    const std::string fresh = folder.path("fresh.ini");
    ASSERT_EQ(runLumo(folder, {"ini", "set", fresh, "window", "width", "800"}).status, 0);
    EXPECT_EQ(withLineFeeds(readFile(fresh)), "[window]\nwidth = 800");
    ASSERT_EQ(runLumo(folder, {"ini", "set", file, "zeta", "on", "true"}).status, 0);
    // The file's final line end stays at the end of the file.
    EXPECT_EQ(withLineFeeds(readFile(file)), fixture + "[zeta]\non = true\n");
    ASSERT_EQ(runLumo(folder, {"ini", "--dialect", "exact", "set", fresh, "door", "open", "yes"}).status, 0);
    EXPECT_EQ(withLineFeeds(readFile(fresh)), "[door]\nopen=yes\n[window]\nwidth = 800");
}

TEST_F(LumoIni, SetRefusesTextsThatWouldNotReadBackAndSaysWhy) {
    const struct {
        const char* dialect;
        std::string section;
        std::string key;
        std::string value;
        const char* message;
    } cases[] = {
        {"exact", "", "k", "1", "SECTION is empty"},
        {"common", "", "k", "1", "SECTION is empty"},
        {"exact", "a\rb", "k", "1", "SECTION holds a line break"},
        {"common", "a\nb", "k", "1", "SECTION holds a line break"},
        {"exact", "net", "two\nlines", "1", "KEY holds a line break"},
        {"common", "net", "k\r", "1", "KEY holds a line break"},
        {"exact", "net", "k", "a\rb", "VALUE holds a line break"},
        {"exact", "net", "k", "a\nb", "VALUE holds a line break"},
        {"exact", "net", "a=b", "1", "KEY holds '='"},
        {"exact", "net", ";note", "1", "KEY begins with ';'"},
        {"exact", "net", "[x", "1", "KEY begins with '['"},
        {"exact", "net", "", "", "an empty KEY needs a VALUE"},
        {"common", " net", "k", "1", "SECTION begins or ends with a blank"},
        {"common", "net\t", "k", "1", "SECTION begins or ends with a blank"},
        {"common", "a] ;b", "k", "1", "SECTION holds ']' before a comment sign"},
        {"common", "a]]#", "k", "1", "SECTION holds ']' before a comment sign"},
        {"common", "net", " lead", "1", "KEY begins or ends with a blank"},
        {"common", "net", "a:b", "1", "KEY holds '=' or ':'"},
        {"common", "net", "a=b", "1", "KEY holds '=' or ':'"},
        {"common", "net", "#x", "1", "KEY begins with '#'"},
        {"common", "net", ";x", "1", "KEY begins with ';'"},
        {"common", "net", "[x", "1", "KEY begins with '['"},
        {"common", "net", "k", "a\rb", "VALUE holds a carriage return"},
        {"common", "net", "k", "trail ", "VALUE begins or ends with a blank"},
        {"common", "net", "k", "one \ntwo", "VALUE begins or ends with a blank"},
        {"common", "net", "k", "one\n two", "line 2 of VALUE begins or ends with a blank"},
        {"common", "net", "k", "one\n\ntwo", "line 2 of VALUE is empty"},
        {"common", "net", "k", "one\n", "line 2 of VALUE is empty"},
        {"common", "net", "k", "one\n#two", "line 2 of VALUE would read as a comment"},
        {"common", "net", "k", "one\ntwo\n;three", "line 3 of VALUE would read as a comment"},
    };
    const std::string fresh = folder.path("fresh.ini");
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.dialect) + " [" + entry.section + "] " + entry.key + "=" + entry.value);
        for (const std::string& target : {file, fresh}) {
            const auto run = runLumo(
                folder, {"ini", "--dialect", entry.dialect, "set", target, entry.section, entry.key, entry.value});
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_NE(run.err.find(std::string("lumo: ini: ") + entry.message), std::string::npos) << run.err;
        }
        EXPECT_EQ(readFile(file), fixture);
        EXPECT_FALSE(exists(fresh)) << "a refused text created the file";
    }
    // From standard input, a refused text writes nothing to standard output either.
    const auto piped = runLumo(folder, {"ini", "set", "-", "net", "k", "one\n#two"}, file);
    EXPECT_EQ(piped.status, 2) << piped.err;
    EXPECT_EQ(piped.out, "");
}

// What the dialect can write is stored and reads back as given: get prints it as stored, list on one row with the
// backslash, tab, line feed and carriage return escaped.
TEST_F(LumoIni, SetStoresEveryTextThatReadsBack) {
    const struct {
        const char* dialect;
        std::string section;
        std::string key;
        std::string value;
        std::string row; // the entry's list row, without its line feed
    } cases[] = {
        {"common", "net", "", "v", "net\t\tv"},
        {"common", "net", "", "", "net\t\t"},
        {"exact", "net", "", "v", "net\t\tv"},
        {"exact", "net", "k", "", "net\tk\t"},
        {"common", "deps", "list", "\npytest\nruff", "deps\tlist\t\\npytest\\nruff"},
        {"common", "deps", "list", "first\nsecond  x\n[third]", "deps\tlist\tfirst\\nsecond  x\\n[third]"},
        {"common", "a[b]c", "k", "1", "a[b]c\tk\t1"},
        {"common", "a]b", "k", "1", "a]b\tk\t1"},
        {"common", "a]b#c", "k", "1", "a]b#c\tk\t1"},
        {"common", "net", "path", "C:\\dir\tx", "net\tpath\tC:\\\\dir\\tx"},
        {"common", "net", "k#1", "x;y", "net\tk#1\tx;y"},
        {"exact", "a]b", "k", "1", "a]b\tk\t1"},
        {"exact", "net", "ta\tb", "back\\slash", "net\tta\\tb\tback\\\\slash"},
        {"exact", "net", "k", " spaced ", "net\tk\t spaced "},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.dialect) + " [" + entry.section + "] " + entry.key + "=" + entry.value);
        writeFile(file, fixture);
        const auto set =
            runLumo(folder, {"ini", "--dialect", entry.dialect, "set", file, entry.section, entry.key, entry.value});
        ASSERT_EQ(set.status, 0) << set.err;
        const auto got = runLumo(folder, {"ini", "--dialect", entry.dialect, "get", file, entry.section, entry.key});
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, entry.value + "\n");
        const auto listed = runLumo(folder, {"ini", "--dialect", entry.dialect, "list", file});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(("\n" + listed.out).find("\n" + entry.row + "\n"), std::string::npos) << listed.out;
        for (std::size_t start = 0; start < listed.out.size();) {
            const std::size_t end = listed.out.find('\n', start);
            const std::string row = listed.out.substr(start, end - start);
            EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 2) << "row '" << row << "'";
            start = end == std::string::npos ? end : end + 1;
        }
    }
}

TEST_F(LumoIni, AValueOfSeveralLinesIsWrittenAsContinuationLines) {
    const std::string tox = folder.path("tox.ini");
    writeFile(tox, "[testenv]\ndeps =\n    pytest\n    ruff\ncommands = pytest\n");
    EXPECT_EQ(runLumo(folder, {"ini", "get", tox, "testenv", "deps"}).out, "\npytest\nruff\n");
    EXPECT_EQ(runLumo(folder, {"ini", "list", tox}).out,
              "testenv\tdeps\t\\npytest\\nruff\ntestenv\tcommands\tpytest\n");
    ASSERT_EQ(runLumo(folder, {"ini", "set", tox, "testenv", "deps", "\nflake8"}).status, 0);
    EXPECT_EQ(withLineFeeds(readFile(tox)), "[testenv]\ndeps =\n    flake8\ncommands = pytest\n");
    ASSERT_EQ(runLumo(folder, {"ini", "set", tox, "testenv", "commands", "pytest\nruff check"}).status, 0);
    EXPECT_EQ(withLineFeeds(readFile(tox)), "[testenv]\ndeps =\n    flake8\ncommands = pytest\n    ruff check\n");
    ASSERT_EQ(runLumo(folder, {"ini", "unset", tox, "testenv", "deps"}).status, 0);
    EXPECT_EQ(withLineFeeds(readFile(tox)), "[testenv]\ncommands = pytest\n    ruff check\n");
}

TEST_F(LumoIni, TheCommonDialectEditsEverydayFilesInPlace) {
    const std::string everyday = folder.path("everyday.ini");
    const std::string content = readFile(std::string(LUMO_TOOL_TEST_DATA) + "/everyday.ini");
    writeFile(everyday, content);
    // No --dialect is given, so these runs also show that common is the default.
    EXPECT_EQ(runLumo(folder, {"ini", "get", everyday, "Audio", "volume"}).out, "7\n");
    EXPECT_EQ(runLumo(folder, {"ini", "get", everyday, "Server", "host"}).out, "example.org\n");
    ASSERT_EQ(runLumo(folder, {"ini", "set", everyday, "Audio", "volume", "9"}).status, 0);
    // The spaces around the equals sign survive, because only the value within the line is
    // exchanged.
    EXPECT_EQ(withLineFeeds(readFile(everyday)), replaced(content, "volume = 7", "volume = 9"));
    // The listing shows the 9 set just before, and has Server ahead of Audio, so it does not sort
    // by name. The key mute has no value, and its line ends right after the second tab.
    EXPECT_EQ(runLumo(folder, {"ini", "list", everyday}).out, "Server\tport\t8080\nServer\thost\texample.org\n"
                                                              "Audio\tvolume\t9\nAudio\tmute\t\n");

    // The same file fails at its first line under the exact dialect, with status 1 because the
    // contents are at fault. An unknown dialect name, further down, is a usage error with status
    // 2.
    const auto exact = runLumo(folder, {"ini", "get", everyday, "Audio", "volume", "--dialect", "exact"});
    EXPECT_EQ(exact.status, 1);
    EXPECT_NE(exact.err.find("WRONG_SYNTAX) at line 1"), std::string::npos) << exact.err;
    EXPECT_EQ(runLumo(folder, {"ini", "--dialect", "loose", "list", everyday}).status, 2);
}

TEST_F(LumoIni, UnsetRemovesTheKeyLine) {
    ASSERT_EQ(runLumo(folder, {"ini", "unset", file, "database", "host"}).status, 0);
    // The line goes together with its line feed, so no blank line remains in its place.
    EXPECT_EQ(withLineFeeds(readFile(file)), replaced(fixture, "host=db.example.org\n", ""));
    // Removing a key that is already gone is reported as a failure, not passed over as done.
    const auto again = runLumo(folder, {"ini", "unset", file, "database", "host"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("no key 'host'"), std::string::npos) << again.err;
}

TEST_F(LumoIni, UnsetRemovesEveryLineOfARepeatedKey) {
    const std::string repeated = folder.path("repeated.ini");
    writeFile(repeated, "[net]\nretries = 1\nhost = a\nretries = 2\n");
    ASSERT_EQ(runLumo(folder, {"ini", "unset", repeated, "net", "retries"}).status, 0);
    EXPECT_EQ(withLineFeeds(readFile(repeated)), "[net]\nhost = a\n");
    EXPECT_EQ(runLumo(folder, {"ini", "get", repeated, "net", "retries"}).status, 1);
}

TEST_F(LumoIni, StandardInputInChangedFileOut) {
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"ini", "get", "-", "database", "host"}, "db.example.org\n"},
        {{"ini", "set", "-", "database", "host", "db2"}, replaced(fixture, "host=db.example.org", "host=db2")},
        {{"ini", "unset", "-", "database", "host"}, replaced(fixture, "host=db.example.org\n", "")},
        {{"ini", "--dialect=exact", "list", "-"}, runLumo(folder, {"ini", "--dialect=exact", "list", file}).out},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.args[1]);
        const auto run = runLumo(folder, entry.args, file);
        ASSERT_EQ(run.status, 0) << run.err;
        // A saved text ends without a line feed after its last line.
        const auto withoutLastLineFeed = [](std::string text) {
            if (!text.empty() && text.back() == '\n') text.pop_back();
            return text;
        };
        EXPECT_EQ(withoutLastLineFeed(withLineFeeds(run.out)), withoutLastLineFeed(entry.out));
    }
    EXPECT_EQ(readFile(file), fixture) << "standard input never changes the file";
    const auto broken =
        runLumo(folder, {"ini", "get", "-", "a", "b"}, std::string(LUMO_TOOL_TEST_DATA) + "/broken.ini");
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("(standard input): syntax error"), std::string::npos) << broken.err;
}

TEST_F(LumoIni, ListPrintsEveryEntryInSavingOrder) {
    const auto run = runLumo(folder, {"ini", "list", file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "global\tname\tdemo\n"
                       "database\thost\tdb.example.org\n"
                       "database\tport\t5432\n"
                       "net\tretries\t3\n"
                       "net\ttimeout\t2.5\n");
    // A carriage return that is not part of a line end stays in the value; on its row it is escaped too.
    const std::string returns = folder.path("returns.ini");
    writeFile(returns, "k=a\rb\r\n");
    EXPECT_EQ(runLumo(folder, {"ini", "--dialect", "exact", "list", returns}).out, "global\tk\ta\\rb\n");
}

TEST_F(LumoIni, ASyntaxErrorIsReportedWithItsLineAndNeverWrittenBack) {
    const std::string broken = folder.path("broken.ini");
    const std::string content = readFile(std::string(LUMO_TOOL_TEST_DATA) + "/broken.ini");
    writeFile(broken, content);
    // The first list names its type so that the loop can deduce the element type; the others are
    // converted to it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"ini", "list", broken},
                                                 {"ini", "set", broken, "window", "width", "1"},
                                                 {"ini", "unset", broken, "window", "width"}}) {
        SCOPED_TRACE(args[1]);
        const auto run = runLumo(folder, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("WRONG_SYNTAX"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("line 3"), std::string::npos) << run.err;
        // The commands that change the file must have parsed all of it before writing, or the part
        // after the error would be lost.
        EXPECT_EQ(readFile(broken), content);
    }
}

TEST_F(LumoIni, WrongOperandCountsAreUsageErrors) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"ini"},
                                                 {"ini", "get", file, "net"},
                                                 {"ini", "set", file, "net", "retries"},
                                                 {"ini", "list"},
                                                 {"ini", "frob", file},
                                                 {"ini", "list", file, "--bogus"}}) {
        // The rows cover too few operands, an unknown action and an unknown option. The count
        // printed on failure tells which row it was.
        const auto run = runLumo(folder, args);
        EXPECT_EQ(run.status, 2) << args.size() << " " << run.err;
        EXPECT_EQ(run.err.rfind("lumo: ini: ", 0), 0u) << run.err;
    }
    // A file called net would mean that the section operand had been taken for FILE.
    EXPECT_FALSE(exists(folder.path("net")));
}

} // namespace
