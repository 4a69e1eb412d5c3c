// SPDX-License-Identifier: MIT
// The Gnu dialect: one table of command lines per rule (result, description, every variable's values, the free
// arguments, the help note, what stays registered), then switching between the dialects.
#include "parserStateFixture.hpp"

#include <memory>
#include <sstream>

namespace argParserTests {
namespace {

using lumoUtils::INVALID_USAGE;
using lumoUtils::LumoError;
using lumoUtils::SUCCESS;
using lumoUtils::argParser::ArgDialect;
using lumoUtils::argParser::Variable;

using Words = std::vector<std::string>;

// Checks the Gnu dialect by parsing short command lines and comparing what is left behind. Most
// tests pass a table of cases to runCases, which for each row builds new variables, registers a
// list, applies the settings, parses and compares the results. describe and Options::values
// flatten the variables into one string, so a row can state all expected values as text. The
// parser's state is process-wide, so each row must set what it depends on and take its list away
// again. The last tests build variables of their own and call parse directly.
template <typename T> std::string show(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// "name=first,further,..." for a variable that received a value, nothing for one that did not.
template <typename T> std::string describe(const Variable<T>& variable) {
    // Only an accepted value makes a variable set. A refused repeat still shows up, because the
    // first value had already set it.
    if (!variable.isSet()) return "";
    std::string text = variable.getLongname() + "=" + show(variable.getValue());
    // getValue holds the first value and getValues only the later ones, so "-s1 -s 3" reads
    // "size=1,3". A flag prints as 1, since the stream has no boolalpha.
    for (const T& value : variable.getValues())
        text += "," + show(value);
    return text;
}

// One row of a table. The expected values and free arguments are compared after failures too,
// which pins down how much a failed parse has already stored.
struct Case {
    const char* name;
    Words words;
    LumoError result;
    const char* error;
    const char* values; // the set variables, by describe(), in registration order, separated by blanks
    Words freeArguments;
    // Stands last with a default, so that rows without a help option can leave it out.
    bool help = false;
};

// The variables every case runs against; `required` adds one that must be set.
struct Options {
    // The required variable is built in the constructor body, after the members below, and so
    // comes last. Without it, "-n" is an unknown option.
    explicit Options(bool withRequired) {
        if (withRequired) name = std::make_unique<Variable<std::string>>("name", "n", "", true);
    }
    std::string values() const {
        std::string text;
        // The order is that of the members, not of the command line: "--output -- -v" is expected
        // as "verbose=1 output=--" although output was given first.
        for (const std::string& part : {describe(verbose), describe(quiet), describe(output), describe(size),
                                        describe(mode), describe(level), name ? describe(*name) : std::string()}) {
            if (part.empty()) continue;
            if (!text.empty()) text += ' ';
            text += part;
        }
        return text;
    }
    Variable<bool> verbose{"verbose", "v", ""};
    // The last argument allows repeats: "-qqq" stores three values, while a second "-v" fails.
    Variable<bool> quiet{"quiet", "q", "", false, true};
    Variable<std::string> output{"output", "o", ""};
    Variable<int> size{"size", "s", "", false, true};
    // Has no short name, and takes a single character, so "xy" fails to convert.
    Variable<char> mode{"mode", "", ""};
    // The two-byte short name checks that "-lv" is matched as a whole word and not read as the
    // letters l and v.
    Variable<std::string> level{"level", "lv", ""};
    std::unique_ptr<Variable<std::string>> name;
};

// Tests fill this by position, so the order of the fields matters: {false, true, false} switches
// off only the errors for unknown options.
struct Settings {
    bool errorOnFlag = true;
    bool listRegistered = true;
    bool withRequired = false;
};

class GnuDialectTest : public ParserStateTest {
protected:
    void SetUp() override {
        ParserStateTest::SetUp();
        // Comes after the base set-up, so that nothing done there to the dialect can override it.
        Parser::setDialect(ArgDialect::Gnu);
    }

    static void runCases(const std::vector<Case>& cases, Settings settings);
};

void GnuDialectTest::runCases(const std::vector<Case>& cases, Settings settings) {
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // New variables for every row, so no value or set mark is carried over from the row
        // before.
        Options options(settings.withRequired);
        std::vector<std::string> list;
        // The parser keeps a pointer to this local list, which is why the row ends by registering
        // nullptr.
        Parser::registerArgumentsVector(settings.listRegistered ? &list : nullptr);
        Parser::setErrorOnFlag(settings.errorOnFlag);

        // The checks are EXPECT and not ASSERT: a mismatch lets the other checks run, and the loop
        // still reaches the line that unregisters the list.
        EXPECT_EQ(parse(testCase.words), testCase.result);
        EXPECT_EQ(Parser::getLastParserError(), testCase.error);
        EXPECT_EQ(options.values(), testCase.values);
        EXPECT_EQ(list, testCase.freeArguments);
        EXPECT_EQ(Parser::wasHelpSet(), testCase.help);
        // A parse that fails only because a required variable is missing keeps the list
        // registered; after the other results it must be gone. The text "is required" tells this
        // failure from "requires an argument", which does not contain it.
        const bool staysRegistered = settings.listRegistered && testCase.result != SUCCESS &&
                                     std::string(testCase.error).find("is required") != std::string::npos;
        EXPECT_EQ(ParserAccess::arguments(), staysRegistered ? &list : nullptr);
        // Without this, a row that keeps its list registered would leave a dangling pointer once
        // the list is destroyed.
        Parser::registerArgumentsVector(nullptr);
    }
}

// The first "--" is dropped and every word after it is free, even a second "--" or an empty one.
// Unlike the Exact parse, which fails on an empty word, this dialect collects it.
TEST_F(GnuDialectTest, WordsAreOptionsOrFreeArgumentsWhereverTheyStand) {
    runCases(
        {
            {"options after free arguments", {"in", "-v", "out"}, SUCCESS, "", "verbose=1", {"in", "out"}},
            {"-- ends the options",
             {"a", "--", "-v", "--output", "--", ""},
             SUCCESS,
             "",
             "",
             {"a", "-v", "--output", "--", ""}},
            {"- alone and the empty word are free", {"-", "", "-q"}, SUCCESS, "", "quiet=1", {"-", ""}},
            {"nothing at all", {}, SUCCESS, "", "", {}},
        },
        {});
}

// An option that needs a value takes the next word whatever it looks like, even "--", which then
// does not end the options. "--output=" is a complete option with an empty value, so "f" stays
// free. A flag leaves the next word alone, where the Exact parse would try "file" as its value.
// Shortened names are refused, although getopt_long itself accepts unambiguous ones.
TEST_F(GnuDialectTest, LongOptionsTakeTheirValueAfterEqualsOrInTheNextWord) {
    runCases(
        {
            {"=text", {"--output=x"}, SUCCESS, "", "output=x", {}},
            {"only the first = splits", {"--output=a=b"}, SUCCESS, "", "output=a=b", {}},
            {"empty text after =", {"--output=", "f"}, SUCCESS, "", "output=", {"f"}},
            {"next word starting with a minus", {"--output", "-5"}, SUCCESS, "", "output=-5", {}},
            {"next word that looks like an option", {"--output", "--verbose"}, SUCCESS, "", "output=--verbose", {}},
            {"next word --", {"--output", "--", "-v"}, SUCCESS, "", "verbose=1 output=--", {}},
            {"flag", {"--verbose", "file"}, SUCCESS, "", "verbose=1", {"file"}},
            {"long name without a short one", {"--mode=x"}, SUCCESS, "", "mode=x", {}},
            {"flag with =text",
             {"--verbose=yes"},
             INVALID_USAGE,
             "option '--verbose' doesn't allow an argument",
             "",
             {}},
            {"flag with empty =text",
             {"--quiet="},
             INVALID_USAGE,
             "option '--quiet' doesn't allow an argument",
             "",
             {}},
            {"no value left",
             {"-v", "--output"},
             INVALID_USAGE,
             "option '--output' requires an argument",
             "verbose=1",
             {}},
            {"no abbreviation", {"--outp", "x"}, INVALID_USAGE, "unrecognized option '--outp'", "", {}},
            {"unknown with =text kept whole", {"--nope=3"}, INVALID_USAGE, "unrecognized option '--nope=3'", "", {}},
            {"names are case-sensitive", {"--Verbose"}, INVALID_USAGE, "unrecognized option '--Verbose'", "", {}},
        },
        {});
}

// Letters take effect from left to right, so "-vx" has set verbose before x fails. The first
// letter that needs a value takes the rest of the word: "-vofile" gives output "file", and "-ov=q"
// gives "v=q". Only when nothing is left does it take the next word. "-lvx" is not the whole short
// name "lv", so it is read as a group and already fails at l.
TEST_F(GnuDialectTest, ShortOptionsGroupAndTakeTheRestOfTheWord) {
    runCases(
        {
            {"grouped flags", {"-vq"}, SUCCESS, "", "verbose=1 quiet=1", {}},
            {"value in the same word", {"-ofile"}, SUCCESS, "", "output=file", {}},
            {"flag then value in the same word", {"-vofile"}, SUCCESS, "", "verbose=1 output=file", {}},
            {"the rest is the value, whatever it holds", {"-ov=q"}, SUCCESS, "", "output=v=q", {}},
            {"value in the next word", {"-vo", "file"}, SUCCESS, "", "verbose=1 output=file", {}},
            {"next word starting with a minus", {"-o", "-v"}, SUCCESS, "", "output=-v", {}},
            {"negative number", {"-s", "-5", "-s-6"}, SUCCESS, "", "size=-5,-6", {}},
            {"no value left", {"-qo"}, INVALID_USAGE, "option requires an argument -- 'o'", "quiet=1", {}},
            {"unknown byte after a flag: the flag stays set",
             {"-vx"},
             INVALID_USAGE,
             "invalid option -- 'x'",
             "verbose=1",
             {}},
            {"= is no separator for short options", {"-v=1"}, INVALID_USAGE, "invalid option -- '='", "verbose=1", {}},
            {"a minus sign inside a group", {"-q-"}, INVALID_USAGE, "invalid option -- '-'", "quiet=1", {}},
            {"longer short name, whole word", {"-lv", "x"}, SUCCESS, "", "level=x", {}},
            {"longer short name is tried before the bytes", {"-lv", "-v"}, SUCCESS, "", "level=-v", {}},
            {"longer short name with no value left",
             {"-lv"},
             INVALID_USAGE,
             "option '-lv' requires an argument",
             "",
             {}},
            {"longer short name is no group", {"-lvx"}, INVALID_USAGE, "invalid option -- 'l'", "", {}},
        },
        {});
}

// The help note is separate from the result: "-h -x" fails but still reports help, whereas
// "--help=1" is refused before the note is made.
TEST_F(GnuDialectTest, HelpIsABuiltInFlagUnlessAVariableHasItsName) {
    runCases(
        {
            {"--help", {"--help"}, SUCCESS, "", "", {}, true},
            {"-h", {"-h"}, SUCCESS, "", "", {}, true},
            {"h in a group", {"-vh"}, SUCCESS, "", "verbose=1", {}, true},
            {"noted before a later failure", {"-h", "-x"}, INVALID_USAGE, "invalid option -- 'x'", "", {}, true},
            {"--help=text", {"--help=1"}, INVALID_USAGE, "option '--help' doesn't allow an argument", "", {}, false},
        },
        {});
    // Built after the table has run, since those rows need the built-in flag. With the variable
    // registered, "-hx" is h with the value "x" and the help note stays off.
    Variable<std::string> help("help", "h", "");
    EXPECT_EQ(parse({"-hx"}), SUCCESS);
    EXPECT_FALSE(Parser::wasHelpSet());
    EXPECT_EQ(help.getValue(), "x");
}

// A repeat is stored before it is refused, as in the Exact parse: "-oa --output=b --output=c"
// leaves "a,b", and the third word is never reached. Long and short forms count as the same
// variable, and the messages use the long name even when the short one was typed, as "-sx" shows.
// A failed conversion leaves the variable unset.
TEST_F(GnuDialectTest, RepeatsAndConversionsFollowTheExactRules) {
    runCases(
        {
            {"repeats of a multiple variable in every form",
             {"-s1", "--size", "2", "-s", "3", "--size=4"},
             SUCCESS,
             "",
             "size=1,2,3,4",
             {}},
            {"repeated flag in a group", {"-qqq"}, SUCCESS, "", "quiet=1,1,1", {}},
            {"repeated flag: stored, then refused",
             {"-v", "-qv"},
             INVALID_USAGE,
             "option '--verbose' may be given only once",
             "verbose=1,1 quiet=1",
             {}},
            {"repeated value",
             {"-oa", "--output=b", "--output=c"},
             INVALID_USAGE,
             "option '--output' may be given only once",
             "output=a,b",
             {}},
            {"conversion fails, named by the long name",
             {"-sx"},
             INVALID_USAGE,
             "invalid value 'x' for option '--size'",
             "",
             {}},
            {"conversion fails on a long-only variable",
             {"--mode", "xy"},
             INVALID_USAGE,
             "invalid value 'xy' for option '--mode'",
             "",
             {}},
        },
        {});
}

// The check runs after the last word, so a missing variable does not undo the rest: "-v f" fails
// but keeps verbose and the free argument. With "-x" the parse stops earlier, and the message is
// about x and not about the missing name.
TEST_F(GnuDialectTest, RequiredVariablesAreCheckedAtTheEnd) {
    runCases(
        {
            {"missing", {"-v", "f"}, INVALID_USAGE, "option '--name' is required", "verbose=1", {"f"}},
            {"given", {"-nx"}, SUCCESS, "", "name=x", {}},
            {"an earlier failure wins", {"-x"}, INVALID_USAGE, "invalid option -- 'x'", "", {}},
        },
        {true, true, true});
}

// A group is judged as a whole before any letter acts: "-vx" becomes a free argument and verbose
// stays unset, whereas with errors on verbose would be set first. The check stops at a letter that
// takes a value, so "-ox!" is valid, while in "-xofile" the unknown x comes first. Wrong use of a
// known option fails regardless of the setting.
TEST_F(GnuDialectTest, UnknownOptionWordsAreFreeArgumentsWholeWhenErrorsAreOff) {
    runCases(
        {
            {"none of the letters take effect",
             {"-vx", "--nope=1", "-q", "-o", "y"},
             SUCCESS,
             "",
             "quiet=1 output=y",
             {"-vx", "--nope=1"}},
            {"bytes of a value are no option letters", {"-ox!"}, SUCCESS, "", "output=x!", {}},
            {"an unknown byte before the value", {"-xofile"}, SUCCESS, "", "", {"-xofile"}},
            {"h is known in a group", {"-vh"}, SUCCESS, "", "verbose=1", {}, true},
            {"a known flag with =text still fails",
             {"--verbose=1"},
             INVALID_USAGE,
             "option '--verbose' doesn't allow an argument",
             "",
             {}},
            {"a missing value still fails", {"-o"}, INVALID_USAGE, "option requires an argument -- 'o'", "", {}},
        },
        {false, true, false});
}

// The message names the refused word, where the Exact parse fails with an empty description. A
// list is needed only once a free argument turns up, so "-v" alone succeeds.
TEST_F(GnuDialectTest, FreeArgumentsWithoutAListFail) {
    runCases(
        {
            {"a word", {"-v", "file"}, INVALID_USAGE, "unexpected argument 'file'", "verbose=1", {}},
            {"the empty word", {""}, INVALID_USAGE, "unexpected argument ''", "", {}},
            {"after --", {"--", "-v"}, INVALID_USAGE, "unexpected argument '-v'", "", {}},
            {"options alone need no list", {"-v"}, SUCCESS, "", "verbose=1", {}},
        },
        {true, false, false});
    // With errors off, "--nope" counts as a free argument, so the message is about the missing
    // place for it and not about an unrecognized option.
    runCases({{"an unknown option with errors off", {"--nope"}, INVALID_USAGE, "unexpected argument '--nope'", "", {}}},
             {false, false, false});
}

// Both messages must fall back to "-c" with a single minus, as there is no long name to show. The
// two parses reach different messages: the first has no words and fails at the required check, the
// second fails on converting "x" to int.
TEST_F(GnuDialectTest, AVariableWithoutALongNameIsNamedByItsShortName) {
    Variable<int> count("", "c", "", true);
    EXPECT_EQ(parse({}), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "option '-c' is required");
    EXPECT_EQ(parse({"-cx"}), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "invalid value 'x' for option '-c'");
}

// All three variables share "-n". The failure itself is the proof: "-n b" counts as a repeat only
// if it reaches the variable that "--name=a" has already set. With either of the others it would
// have succeeded.
TEST_F(GnuDialectTest, TheFirstRegisteredVariableOfANameWins) {
    Variable<std::string> first("name", "n", "");
    Variable<std::string> second("name", "n", "");
    Variable<std::string> other("other", "n", "");
    ASSERT_EQ(parse({"--name=a", "-n", "b"}), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "option '--name' may be given only once");
    EXPECT_EQ(first.getValue(), "a");
    // The refused repeat is kept among the further values, and the first value is untouched.
    EXPECT_EQ(first.getValues(), Words{"b"});
    EXPECT_FALSE(second.isSet());
    EXPECT_FALSE(other.isSet());
}

TEST_F(GnuDialectTest, TheDialectIsProcessWideAndExactStaysAsItWas) {
    // Needed because SetUp has already chosen Gnu.
    Parser::setDialect(ArgDialect::Exact);
    EXPECT_EQ(Parser::dialect(), ArgDialect::Exact);
    Variable<bool> verbose("verbose", "v", "");
    // The Exact parse does not split at "=": it compares "--verbose=1" as a whole with "--verbose"
    // and finds no match.
    EXPECT_EQ(parse({"--verbose=1"}), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "argument --verbose=1 not registered!");
    EXPECT_EQ(parse({""}), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "parsing empty string not possible!");

    // The same variable stays registered across the switch, so only the dialect can account for
    // the different message.
    Parser::setDialect(ArgDialect::Gnu);
    EXPECT_EQ(Parser::dialect(), ArgDialect::Gnu);
    EXPECT_EQ(parse({"--verbose=1"}), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "option '--verbose' doesn't allow an argument");
}

// A plain TEST, because the fixture would set Gnu first. The dialect is process-wide, so when
// other tests run earlier in the same process, this holds only if Exact has been put back after
// them.
TEST(ArgDialectDefault, ExactIsTheSettingAtLoad) {
    EXPECT_EQ(Parser::dialect(), ArgDialect::Exact);
}

} // namespace
} // namespace argParserTests
