// SPDX-License-Identifier: MIT
// Help lines (order, duplicates, erasure with their variable) and the free-argument list (registration, copies,
// element access).
#include "parserStateFixture.hpp"

#include <optional>
#include <stdexcept>

namespace argParserTests {
namespace {

using lumoUtils::INVALID_USAGE;
using lumoUtils::SUCCESS;
using lumoUtils::argParser::ArgumentList;
using lumoUtils::argParser::Variable;

using HelpTextTest = ParserStateTest;
using ArgumentListTest = ParserStateTest;

// Exercises two pieces of process-wide parser state: the help lines, held in a map under their
// keys, and the single pointer to the vector that receives free arguments. The help tests add
// lines by hand and compare the joined text. The list tests construct an ArgumentList, which makes
// it the receiver, then parse and look at both its contents and the pointer. A successful parse
// clears that pointer, so a second parse with free arguments needs a newly constructed or
// registered list.
struct HelpCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> lines; // added in this order
    std::string expected;
};

TEST_F(HelpTextTest, LinesComeBackInKeyOrderJoinedByLineFeeds) {
    // Keys sort as std::string compares them, byte by byte and unsigned: 0xc3 counts as 195 and
    // follows 'z' at 122, while as a signed char it would be negative and come first.
    static const HelpCase cases[] = {
        {"no lines", {}, ""},
        {"one line has no line feed", {{"only", "--only"}}, "--only"},
        {"key order, not insertion order", {{"beta", "B"}, {"alpha", "A"}, {"gamma", "G"}}, "A\nB\nG"},
        {"a prefix sorts first", {{"ab", "second"}, {"a", "first"}}, "first\nsecond"},
        {"capitals before lower case", {{"name", "lower"}, {"Name", "upper"}}, "upper\nlower"},
        {"bytes compare unsigned", {{"\xc3\xa9t\xc3\xa9", "accented"}, {"zebra", "plain"}}, "plain\naccented"},
        {"the first line of a key stays", {{"key", "first"}, {"key", "second"}}, "first"},
        {"empty lines still get their separator", {{"a", ""}, {"b", ""}, {"c", "c"}}, "\n\nc"},
    };
    for (const HelpCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Lines from the case before would otherwise remain, and the first line of a key stays:
        // "a" from the prefix case would keep "first" and the later empty line for "a" would be
        // ignored.
        ParserAccess::helpTexts().clear();
        for (const auto& line : testCase.lines)
            Parser::addHelpTextLine(line);
        EXPECT_EQ(Parser::getHelpText(), testCase.expected);
    }
}

TEST_F(HelpTextTest, DestroyingARegisteredVariableErasesItsLineOnly) {
    // The optional lets the test end this variable's life while height is still alive.
    std::optional<Variable<int>> width(std::in_place, "width", "w", "");
    Variable<int> height("height", "", "");
    Parser::addHelpTextLine({"width", "--width <pixels>"});
    Parser::addHelpTextLine({"height", "--height <pixels>"});
    // No variable bears this name, so the line has no owner that could take it away.
    Parser::addHelpTextLine({"depth", "--depth <bits>"});
    width.reset();
    EXPECT_EQ(Parser::getHelpText(), "--depth <bits>\n--height <pixels>");
}

TEST_F(HelpTextTest, ParsingNeitherReadsNorChangesTheLines) {
    Variable<int> level("level", "l", "");
    Parser::addHelpTextLine({"level", "--level <n>"});
    EXPECT_EQ(parse({"--help", "-l", "3"}), SUCCESS);
    EXPECT_EQ(parse({"--bogus"}), INVALID_USAGE);
    EXPECT_EQ(Parser::getHelpText(), "--level <n>");
}

TEST_F(ArgumentListTest, ReceivesFreeArgumentsInOrderAndKeepsThemAfterTheParse) {
    ArgumentList list;
    Variable<int> size("size", "s", "");
    // The 4 is consumed as the value of -s and so does not reach the list.
    ASSERT_EQ(parse({"a.png", "-s", "4", "b.png", "c.png"}), SUCCESS);
    EXPECT_EQ(ParserAccess::arguments(), nullptr);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()),
              (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    EXPECT_EQ(parse({"late"}), INVALID_USAGE) << "the list is not registered again by itself";
    EXPECT_EQ(list.size(), 3u);
}

TEST_F(ArgumentListTest, TheNewestListReceivesAndAnyDestructionLeavesNoReceiver) {
    std::optional<ArgumentList> first(std::in_place);
    ArgumentList second;
    ASSERT_EQ(parse({"x"}), SUCCESS);
    EXPECT_TRUE(first->empty());
    EXPECT_EQ(second.size(), 1u);

    // The parse above cleared the registration. A new receiver makes the pointer non-null again,
    // so the check after first.reset() shows that destroying a list which is not the receiver
    // clears it too.
    const ArgumentList third;
    first.reset();
    EXPECT_EQ(ParserAccess::arguments(), nullptr);
    EXPECT_EQ(parse({"y"}), INVALID_USAGE);
    EXPECT_TRUE(third.empty());
}

TEST_F(ArgumentListTest, CopiesAreNeverRegisteredButTheirDestructionUnregisters) {
    ArgumentList original;
    ASSERT_EQ(parse({"one"}), SUCCESS);
    {
        const ArgumentList copy(original);
        EXPECT_EQ(copy.size(), 1u);
        EXPECT_EQ(ParserAccess::arguments(), nullptr) << "copying registers nothing";
        ArgumentList assigned; // the receiver from here on
        // Copies the element "one" into a list that is already the receiver, so the next parse
        // appends "two" and the size becomes 2.
        assigned = original;
        EXPECT_EQ(assigned.front(), "one");
        ASSERT_EQ(parse({"two"}), SUCCESS) << "assignment keeps the registration";
        EXPECT_EQ(assigned.size(), 2u);
        // Starts from a null pointer, so that the non-null check below can be met only by the
        // constructor of the next list.
        Parser::registerArgumentsVector(nullptr);
        ArgumentList registered;
        EXPECT_NE(ParserAccess::arguments(), nullptr);
        // Leaving the scope destroys three lists; any of them clears the registration.
    }
    EXPECT_EQ(ParserAccess::arguments(), nullptr);
    EXPECT_EQ(original.size(), 1u);
}

TEST_F(ArgumentListTest, ElementAccessAndIteration) {
    ArgumentList list;
    ASSERT_EQ(parse({"a", "b", "c"}), SUCCESS);
    const ArgumentList& constant = list;

    EXPECT_EQ(list.at(list.size() - 1), "c");
    EXPECT_THROW(list.at(list.size()), std::out_of_range);
    EXPECT_THROW(constant.at(3), std::out_of_range);
    EXPECT_EQ(constant[1], "b");
    EXPECT_EQ(constant.front(), "a");
    EXPECT_EQ(constant.back(), "c");
    // Writes go through the mutable list and are read back through the const reference to the same
    // object.
    list[1] = "B";
    list.front() += "!";
    EXPECT_EQ(std::vector<std::string>(constant.cbegin(), constant.cend()), (std::vector<std::string>{"a!", "B", "c"}));
    EXPECT_EQ(std::vector<std::string>(list.rbegin(), list.rend()), (std::vector<std::string>{"c", "B", "a!"}));
    EXPECT_EQ(std::vector<std::string>(constant.crbegin(), constant.crend()),
              (std::vector<std::string>{"c", "B", "a!"}));
}

} // namespace
} // namespace argParserTests
