// SPDX-License-Identifier: MIT
// The generated help: option texts, the shared description column, wrapping at the width, and the help lines after.
#include "parserStateFixture.hpp"

namespace argParserTests {
namespace {

using lumoUtils::argParser::Variable;

class FormatHelpTest : public ParserStateTest {
protected:
    void SetUp() override {
        ParserStateTest::SetUp();
        // The base SetUp() has to save the help texts before they are cleared, or TearDown() would
        // put back an empty map.
        ParserAccess::helpTexts().clear();
    }
};

TEST_F(FormatHelpTest, OptionsInRegistryOrderWithOneColumnThenTheHelpLines) {
    Variable<int> size("size", "s", "image size in pixels");
    Variable<bool> verbose("verbose", "v", "print every step");
    Variable<std::string> mode("mode", "", "how to scale");
    // A short name of two letters is not shown, and an empty description leaves no blanks at the
    // end of the line.
    Variable<std::string> level("level", "lv", "");
    Variable<bool> bare("", "b", "short name only");
    Variable<bool> nameless("", "", "never shown");
    // Added before "aa" but printed after it: the help lines come in the order of their keys, not
    // of the calls.
    Parser::addHelpTextLine({"zz", "Report faults to the list."});
    Parser::addHelpTextLine({"aa", "Examples:"});
    // The longest option text, "  -s, --size <value>", has 20 characters, so the descriptions
    // start after 22.
    EXPECT_EQ(Parser::formatHelp(), "  -s, --size <value>  image size in pixels\n"
                                    "  -v, --verbose       print every step\n"
                                    "  --mode <value>      how to scale\n"
                                    "  --level <value>\n"
                                    "  -b                  short name only\n"
                                    "Examples:\n"
                                    "Report faults to the list.\n");
    EXPECT_EQ(verbose.getDescription(), "print every step");
}

TEST_F(FormatHelpTest, DescriptionsWrapAtBlanksWithinTheWidth) {
    Variable<std::string> output("output", "o", "write the result to this file instead of the standard output");
    // The line break is kept although "replace existing" would fit the room, while the two blanks
    // shrink to one.
    Variable<bool> force("force", "f", "replace\nexisting  files");
    Variable<bool> tiny("x", "", "a-word-longer-than-the-room and more");
    // The column stands at 20 here, leaving 20 characters: "this file instead of" fills them
    // exactly. The 22 characters of the first option text reach past the column, so its
    // description starts on the next line. A word longer than the room is left whole.
    EXPECT_EQ(Parser::formatHelp(40), "  -o, --output <value>\n"
                                      "                    write the result to\n"
                                      "                    this file instead of\n"
                                      "                    the standard output\n"
                                      "  -f, --force       replace\n"
                                      "                    existing files\n"
                                      "  --x               a-word-longer-than-the-room\n"
                                      "                    and more\n");
    // With room enough the column is two blanks after the longest option text.
    EXPECT_EQ(Parser::formatHelp(200).substr(0, 62), "  -o, --output <value>  write the result to this file instead ");
}

TEST_F(FormatHelpTest, NoVariablesGiveOnlyTheHelpLines) {
    EXPECT_EQ(Parser::formatHelp(), "");
    Parser::addHelpTextLine({"key", "line"});
    EXPECT_EQ(Parser::formatHelp(0), "line\n");
    Variable<bool> flag("flag", "f", "on");
    // With no width the description moves below its option and loses its indent.
    EXPECT_EQ(Parser::formatHelp(0), "  -f, --flag\non\nline\n") << "a width of 0 still shows every word";
}

} // namespace
} // namespace argParserTests
