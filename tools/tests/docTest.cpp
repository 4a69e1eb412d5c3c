// SPDX-License-Identifier: MIT
// The man page and the bash completion against the program's own help: every command and option that --help
// shows is in the rendered page, and the completion offers commands, options and values for partial words.
#include "toolRunner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

namespace {

using toolTest::readFile;
using toolTest::runLumo;
using toolTest::TempFolder;

// Makes a path one word for the shell, even with spaces in it. The text must hold no single quote
// itself, since nothing here escapes one.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Takes the command names from the text of --help, in the order shown there, so a new command is
// covered without a list to maintain here.
std::vector<std::string> commandNames(const TempFolder& folder) {
    const std::string help = runLumo(folder, {"--help"}).out;
    std::vector<std::string> names;
    // Exactly two spaces, a lowercase word, then a description that starts in lowercase: "\n  pack
    // compress" would give "pack". Deeper indented lines and option lines do not match.
    const std::regex line("\n  ([a-z]+) +[a-z]");
    // The iterators point into help, so it has to be a named string that outlives the loop.
    for (std::sregex_iterator match(help.begin(), help.end(), line), end; match != end; ++match)
        names.push_back((*match)[1]);
    return names;
}

// Every option name on the option lines of a command's help ("  -o, --output OUT  ...").
std::set<std::string> optionNames(const std::string& help) {
    std::set<std::string> names;
    const std::regex line("\n  (-[^ ]+(, -[^ ]+)*)");
    // Commas and equals signs are outside the class, so "-o," gives "-o".
    const std::regex name("-[-a-zA-Z0-9]+");
    for (std::sregex_iterator match(help.begin(), help.end(), line), end; match != end; ++match) {
        const std::string form = (*match)[1];
        for (std::sregex_iterator each(form.begin(), form.end(), name); each != end; ++each)
            names.insert(each->str());
    }
    return names;
}

TEST(LumoManPage, ShowsEveryCommandAndOptionOfTheHelp) {
    const std::string page = LUMO_MAN_PAGE;
    if (page.empty()) GTEST_SKIP() << "no man page in a cross build";
    TempFolder folder;
    if (toolTest::system::shell("command -v groff >/dev/null") != 0) GTEST_SKIP() << "groff is not installed";
    // The wide line length keeps lines from being wrapped, and the options passed on to the
    // terminal driver turn off escapes and overstriking, so that plain substring searches work on
    // the page.
    ASSERT_EQ(toolTest::system::shell("groff -man -Tascii -rLL=250n -P-cbou " + quoted(page) + " >" +
                                      quoted(folder.path("page.txt")) + " 2>" + quoted(folder.path("warnings"))),
              0);
    const std::string text = readFile(folder.path("page.txt"));
    // groff can warn and still exit with 0, so its standard error is checked separately.
    EXPECT_EQ(readFile(folder.path("warnings")), "") << "the page renders without warnings";
    const std::vector<std::string> names = commandNames(folder);
    // Guards against a changed help layout: with no names found, the loop below would pass without
    // checking anything.
    ASSERT_GE(names.size(), 6u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The line feed right after the name asks for a heading on its own line; a mention within
        // a sentence does not count.
        EXPECT_NE(text.find("   lumo " + name + "\n"), std::string::npos) << "a section for the command";
        const std::string help = runLumo(folder, {"help", name}).out;
        const std::set<std::string> options = optionNames(help);
        EXPECT_GE(options.size(), 2u) << help;
        for (const std::string& option : options)
            EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    // Topics that the loop over the commands does not look for by name.
    for (const char* topic : {"PACKED FORMAT", "0x80", "EXIT STATUS", "SIGHUP"})
        EXPECT_NE(text.find(topic), std::string::npos) << topic;
}

// One bash script sources the completion and completes each row in turn, printing one line per
// row; the lines are then read back in the same order.
TEST(LumoCompletion, OffersCommandsOptionsAndValuesForPartialWords) {
    if (!toolTest::system::hasSignals()) GTEST_SKIP() << "needs bash (not Wine)";
    TempFolder folder;
    if (toolTest::system::shell("command -v bash >/dev/null") != 0) GTEST_SKIP() << "bash is not installed";
    const struct {
        // Pasted into the script unquoted, so the shell splits it and '' becomes an empty last
        // word. "pack --codec ''" makes four COMP_WORDS with the program, and COMP_CWORD is 3.
        std::string words; // after the program, the last one being completed
        std::string reply;
    } cases[] = {
        {"pa", "pack"},
        {"un", "unpack"},
        {"help se", "send serve"},
        {"pack --th", "--threads"},
        {"pack --codec ''", "generic fixed"},
        {"pack -T ''", ""},
        {"send --codec g", "generic"},
        {"ini --dialect ''", "exact common"},
        {"ini ''", "get set unset list"},
        {"ini --dialect exact l", "list"},
        {"unpack --q", "--quiet"},
    };
    const std::string script = folder.path("complete.sh");
    // Sets the variables bash would set, then calls the completion function directly. An empty
    // reply still prints an empty line, which keeps the output in step with the rows. Other
    // replies are sorted and joined, with a space after each word.
    std::string body = "source " + quoted(LUMO_COMPLETION) + "\n" + "complete_words() { COMP_WORDS=(" +
                       quoted(toolTest::system::programPath()) +
                       " \"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); _lumo; "
                       "[ ${#COMPREPLY[@]} -eq 0 ] && echo || "
                       "printf '%s\\n' \"$(printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' ')\"; }\n";
    for (const auto& entry : cases)
        body += "complete_words " + entry.words + "\n";
    toolTest::writeFile(script, body);
    ASSERT_EQ(toolTest::system::shell("bash " + quoted(script) + " >" + quoted(folder.path("replies"))), 0);
    const std::string replies = readFile(folder.path("replies"));
    std::size_t start = 0;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.words);
        const std::size_t end = replies.find('\n', start);
        ASSERT_NE(end, std::string::npos) << replies;
        // Brings the row into the script's form: "get set unset list" becomes "get list set unset
        // " with the trailing space. The whole line is compared, so an extra offer fails too.
        std::string expected;
        std::vector<std::string> words;
        std::istringstream split(entry.reply);
        for (std::string word; split >> word;)
            words.push_back(word);
        std::sort(words.begin(), words.end());
        for (const std::string& word : words)
            expected += word + " ";
        EXPECT_EQ(replies.substr(start, end - start), expected);
        start = end + 1;
    }
    // Every option of a command's help is offered after a single minus sign.
    toolTest::writeFile(script, body.substr(0, body.find("complete_words pa")) + "complete_words pack -\n");
    // The script now holds the setup up to the first row's call, which is found by its text
    // "complete_words pa". The first row therefore has to keep starting with "pa".
    ASSERT_EQ(toolTest::system::shell("bash " + quoted(script) + " >" + quoted(folder.path("replies"))), 0);
    const std::string offered = readFile(folder.path("replies"));
    // The added space marks the end of an offered word, so "--threads" cannot stand in for a
    // missing "--thread".
    for (const std::string& option : optionNames(runLumo(folder, {"help", "pack"}).out))
        EXPECT_NE(offered.find(option + " "), std::string::npos) << option;
}

} // namespace
