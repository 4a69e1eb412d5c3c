// SPDX-License-Identifier: MIT
// The parse: matching, values, flags, free arguments, the help option, every failure with its exact description and
// what each one leaves registered.
#include "parserStateFixture.hpp"

#include <memory>

namespace argParserTests {
namespace {

using lumoUtils::INVALID_USAGE;
using lumoUtils::LumoError;
using lumoUtils::SUCCESS;
using lumoUtils::argParser::ArgumentList;
using lumoUtils::argParser::Variable;

using ParseTest = ParserStateTest;

// Runs whole command lines through Parser::parseArguments and checks the result code, the last
// error text, the stored values, the free arguments and the list registration left behind.
// Variables enter the registry when constructed, so the locals of a test define which options
// exist. The parse prepares them, matches options against the registry, hands over values, sends
// other texts to the registered list and finally looks for required variables that are still
// unset. A list serves one successful parse and has to be registered again before the next.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    // When false, an unknown option is treated as a free argument. Without a list that still
    // fails, but with an empty description.
    bool errorOnFlag;
    // When false, a null pointer is registered, and a free argument then fails without a
    // description.
    bool listRegistered;
    bool withRequired; // adds a required variable --output/-o that is never given
    // Compared as a whole. Messages about a value or a repeat name the option as it was typed,
    // less its first minus sign: --port appears as "-port" and -p as "p". The "not registered"
    // message keeps the full text.
    const char* expectedError;
    // True for the empty argument and for the missing required variable. The other failures in the
    // table leave a null pointer.
    bool listStaysRegistered;
};

TEST_F(ParseTest, EveryFailureHasItsDescriptionAndLeavesTheListAsDocumented) {
    // A flag takes the next text as its value unless that begins with a minus sign. So "-v file"
    // fails on the value "file" instead of passing it to the list, while in "-v --verbose" both
    // flags get their implied value and the second fails as a repeat. Long and short names count
    // together, as "-p 1 --port 2" shows.
    static const ErrorCase cases[] = {
        {"unknown long option", {"--x"}, true, true, false, "argument --x not registered!", false},
        {"unknown short option", {"-q"}, true, true, false, "argument -q not registered!", false},
        {"name=value is no form of its own",
         {"--port=3"},
         true,
         true,
         false,
         "argument --port=3 not registered!",
         false},
        {"unknown option, no error, no list", {"--x"}, false, false, false, "", false},
        {"free argument without a list", {"file"}, true, false, false, "", false},
        {"empty argument", {"a", ""}, true, true, false, "parsing empty string not possible!", true},
        {"long name last, needs a value",
         {"--port"},
         true,
         true,
         false,
         "-port requires a value: --port <value> or -p <value>",
         false},
        {"short name last, needs a value",
         {"-p"},
         true,
         true,
         false,
         "p requires a value: --port <value> or -p <value>",
         false},
        {"value rejected", {"--port", "abc"}, true, true, false, "abc is not a valid value for variable -port", false},
        {"flag value rejected", {"-v", "file"}, true, true, false, "file is not a valid value for variable v", false},
        {"flag takes the empty text and rejects it",
         {"-v", ""},
         true,
         true,
         false,
         " is not a valid value for variable v",
         false},
        {"value given twice",
         {"-p", "1", "--port", "2"},
         true,
         true,
         false,
         "variable -port doesn't support multiple arguments",
         false},
        {"flag given twice",
         {"-v", "--verbose"},
         true,
         true,
         false,
         "variable -verbose doesn't support multiple arguments",
         false},
        {"flag given twice with values",
         {"-v", "true", "-v", "false"},
         true,
         true,
         false,
         "variable v doesn't support multiple arguments",
         false},
        {"required variable missing", {"-p", "1"}, true, true, true, "Variable output required, but not set.", true},
        {"first failure wins over a missing required",
         {"--x"},
         true,
         true,
         true,
         "argument --x not registered!",
         false},
    };
    for (const ErrorCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Constructed anew for each case, because a stored value and the set mark outlive a parse
        // and would carry over into the next case. Their destructors take them out of the registry
        // at the end of the pass.
        Variable<int> port("port", "p", "");
        Variable<bool> verbose("verbose", "v", "");
        Variable<std::string> names("name", "n", "", false, true);
        // Held by pointer so that the required variable is registered just for the cases that ask
        // for it, yet lives until the end of the pass.
        std::unique_ptr<Variable<std::string>> output;
        if (testCase.withRequired) output = std::make_unique<Variable<std::string>>("output", "o", "", true);
        std::vector<std::string> list;
        Parser::registerArgumentsVector(testCase.listRegistered ? &list : nullptr);
        Parser::setErrorOnFlag(testCase.errorOnFlag);

        EXPECT_EQ(parse(testCase.args), INVALID_USAGE);
        EXPECT_EQ(Parser::getLastParserError(), testCase.expectedError);
        // The address is compared, not the contents: the question is whether the parser still
        // points at this vector.
        std::vector<std::string>* const expectedList = testCase.listStaysRegistered ? &list : nullptr;
        EXPECT_EQ(ParserAccess::arguments(), expectedList);
        // The vector dies with this pass of the loop. Where the failure kept the registration, the
        // parser would be left with a dangling pointer.
        Parser::registerArgumentsVector(nullptr);
    }
}

TEST_F(ParseTest, EmptyCommandLineSucceedsAndResetsTheOutcome) {
    std::vector<std::string> list;
    // Leaves an error text and the help note behind, so that the checks below can tell a reset
    // from a state that was empty all along.
    ASSERT_EQ(parse({"-h", "--unknown"}), INVALID_USAGE);
    ASSERT_TRUE(Parser::wasHelpSet());
    Parser::registerArgumentsVector(&list);
    // A negative count is handled like zero: the element in argv is not read and the parse
    // succeeds.
    for (const std::int32_t count : {0, -3}) {
        SCOPED_TRACE(count);
        const char* const argv[] = {"ignored"};
        EXPECT_EQ(Parser::parseArguments(argv, count), SUCCESS);
        EXPECT_EQ(Parser::getLastParserError(), "");
        EXPECT_FALSE(Parser::wasHelpSet());
        EXPECT_EQ(ParserAccess::arguments(), nullptr);
    }
    EXPECT_TRUE(list.empty());
    // A null argv succeeds although the count claims four elements, so the count alone must not
    // lead to a read.
    EXPECT_EQ(Parser::parseArguments(static_cast<const char* const*>(nullptr), 4), SUCCESS);
}

TEST_F(ParseTest, NullElementCountsAsEmptyArgument) {
    std::vector<std::string> list;
    Parser::registerArgumentsVector(&list);
    // The parse stops at index 1: "a" has already been delivered, "b" is not reached, and the list
    // stays registered as it does for an empty text.
    const char* const argv[] = {"a", nullptr, "b"};
    EXPECT_EQ(Parser::parseArguments(argv, 3), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "parsing empty string not possible!");
    EXPECT_EQ(list, std::vector<std::string>{"a"});
    EXPECT_EQ(ParserAccess::arguments(), &list);
}

TEST_F(ParseTest, ValuesFlagsAndFreeArgumentsLandWhereTheyBelong) {
    Variable<int> size("size", "s", "");
    Variable<int> offset("offset", "o", "");
    Variable<bool> verbose("verbose", "v", "");
    // Starts out true, so reading false later proves that the text after -q was taken as its
    // value.
    Variable<bool> quiet("quiet", "q", "", false, false, true);
    Variable<bool> last("last", "l", "");
    Variable<std::string> include("include", "I", "", false, true);
    // The existing element shows that the parse appends to the list and does not clear it first.
    std::vector<std::string> list{"kept"};
    Parser::registerArgumentsVector(&list);

    // Writable arrays give argv the char** shape that main receives. The walk: --size takes 640,
    // -o takes -5, -v is followed by an option and takes no text, -I takes "a", and --include
    // takes "b". The lone "-" is a free argument, -q takes "false", the second -I takes "-c"
    // although it looks like an option, and -l ends the line.
    char arg0[] = "in.png", arg1[] = "--size", arg2[] = "640", arg3[] = "-o", arg4[] = "-5", arg5[] = "-v",
         arg6[] = "-I", arg7[] = "a", arg8[] = "--include", arg9[] = "b", arg10[] = "-", arg11[] = "-q",
         arg12[] = "false", arg13[] = "-I", arg14[] = "-c", arg15[] = "out.png", arg16[] = "-l";
    char* argv[] = {arg0, arg1,  arg2,  arg3,  arg4,  arg5,  arg6,  arg7, arg8,
                    arg9, arg10, arg11, arg12, arg13, arg14, arg15, arg16};
    ASSERT_EQ(Parser::parseArguments(argv, 17), SUCCESS) << Parser::getLastParserError();

    EXPECT_EQ(size.getValue(), 640);
    EXPECT_EQ(offset.getValue(), -5) << "a value that begins with a minus sign still belongs to the option";
    EXPECT_TRUE(verbose.getValue()) << "a flag followed by an option receives \"1\"";
    EXPECT_FALSE(quiet.getValue()) << "a flag takes a following value that does not begin with a minus sign";
    EXPECT_TRUE(last.getValue()) << "a flag standing last receives \"1\"";
    EXPECT_EQ(include.getValue(), "a");
    // The first of the three values went to getValue(); the later ones are collected here in the
    // order given.
    EXPECT_EQ(include.getValues(), (std::vector<std::string>{"b", "-c"}));
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "in.png", "-", "out.png"}));
    EXPECT_EQ(ParserAccess::arguments(), nullptr);
    for (const BasicVariable* variable :
         std::vector<const BasicVariable*>{&size, &offset, &verbose, &quiet, &last, &include})
        EXPECT_TRUE(variable->isSet()) << variable->getLongname();
    EXPECT_EQ(Parser::getLastParserError(), "");
}

TEST_F(ParseTest, RepeatsAreStoredBeforeTheRepeatFails) {
    Variable<int> number("number", "n", "");
    // The 1 becomes the value, the 2 is appended and then reported as a repeat, and the 3 is not
    // reached.
    EXPECT_EQ(parse({"-n", "1", "-n", "2", "-n", "3"}), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "variable n doesn't support multiple arguments");
    EXPECT_EQ(number.getValue(), 1);
    EXPECT_EQ(number.getValues(), std::vector<int>{2}) << "the parse stops at the first repeat";

    Variable<int> many("many", "m", "", false, true);
    EXPECT_EQ(parse({"-m", "1", "--many", "2", "-m", "3"}), SUCCESS);
    EXPECT_EQ(many.getValue(), 1);
    EXPECT_EQ(many.getValues(), (std::vector<int>{2, 3}));
}

TEST_F(ParseTest, EarlierValuesStayStoredWhenTheParseFailsLater) {
    Variable<std::string> name("name", "n", "");
    std::vector<std::string> list;
    Parser::registerArgumentsVector(&list);
    // The parse is not undone on failure: "free" and "kept" were stored before --bogus stopped it,
    // and "never" is not looked at.
    EXPECT_EQ(parse({"free", "--name", "kept", "--bogus", "never"}), INVALID_USAGE);
    EXPECT_TRUE(name.isSet());
    EXPECT_EQ(name.getValue(), "kept");
    EXPECT_EQ(list, std::vector<std::string>{"free"});
}

TEST_F(ParseTest, HelpOptionIsNotedAndDoesNotEndTheParse) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        // Constructed in each pass so that it starts unset; a value from the first pass would
        // satisfy the required check in the second.
        Variable<std::string> output("output", "o", "", true);
        // Asking for help does not waive the required check, so a caller has to look at
        // wasHelpSet() even when the result is an error.
        EXPECT_EQ(parse({option}), INVALID_USAGE);
        EXPECT_TRUE(Parser::wasHelpSet());
        EXPECT_EQ(Parser::getLastParserError(), "Variable output required, but not set.");

        EXPECT_EQ(parse({option, "-o", "x"}), SUCCESS);
        EXPECT_TRUE(Parser::wasHelpSet());
        // Repeats are counted within one parse. A second value for this single-value variable is
        // therefore accepted here, one parse after "x".
        EXPECT_EQ(parse({"-o", "y"}), SUCCESS);
        EXPECT_FALSE(Parser::wasHelpSet()) << "each parse starts without the help note";
    }
    // Noted also when the parse fails after it.
    EXPECT_EQ(parse({"-h", "--nothing"}), INVALID_USAGE);
    EXPECT_TRUE(Parser::wasHelpSet());
}

TEST_F(ParseTest, RequiredCheckNamesTheFirstRegisteredAndRemembersEarlierParses) {
    Variable<std::string> later("zeta", "z", "", true);
    Variable<std::string> earlier("alpha", "a", "", true);
    // An empty command line skips the arguments but not the required check.
    EXPECT_EQ(parse({}), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "Variable zeta required, but not set.") << "registry order, not name order";
    // Stores a value for zeta and then fails on alpha. The next parse gives just alpha and
    // succeeds, because zeta is still marked as set.
    EXPECT_EQ(parse({"-z", "1"}), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "Variable alpha required, but not set.");
    // A value accepted by an earlier parse still counts: nothing resets it.
    EXPECT_EQ(parse({"-a", "2"}), SUCCESS) << Parser::getLastParserError();
    EXPECT_EQ(parse({}), SUCCESS);
}

TEST_F(ParseTest, VariableNamedHelpTakesTheHelpOptionForItself) {
    Variable<bool> help("help", "h", "");
    // The registry is searched before the built-in help option, so the flag receives its implied
    // value and the help note stays off.
    EXPECT_EQ(parse({"--help"}), SUCCESS);
    EXPECT_FALSE(Parser::wasHelpSet());
    EXPECT_TRUE(help.getValue());
}

TEST_F(ParseTest, UnknownOptionsBecomeFreeArgumentsWhenErrorsAreOff) {
    Parser::setErrorOnFlag(false);
    std::vector<std::string> list;
    Parser::registerArgumentsVector(&list);
    EXPECT_EQ(parse({"--x", "y", "-z"}), SUCCESS);
    EXPECT_EQ(list, (std::vector<std::string>{"--x", "y", "-z"}));

    // The successful parse above ended the registration. With the list back in place, the next
    // failure can come only from the error setting, which the description confirms.
    Parser::registerArgumentsVector(&list);
    Parser::setErrorOnFlag(true);
    EXPECT_EQ(parse({"--x"}), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "argument --x not registered!");
}

TEST_F(ParseTest, EachParseNeedsTheListRegisteredAgain) {
    std::vector<std::string> list;
    Parser::registerArgumentsVector(&list);
    ASSERT_EQ(parse({"one"}), SUCCESS);
    EXPECT_EQ(parse({"two"}), INVALID_USAGE);
    // A missing list yields an error code with no text, so callers can't rely on the description
    // being filled in after a failure.
    EXPECT_EQ(Parser::getLastParserError(), "");
    Parser::registerArgumentsVector(&list);
    EXPECT_EQ(parse({"three"}), SUCCESS);
    EXPECT_EQ(list, (std::vector<std::string>{"one", "three"}));
}

TEST_F(ParseTest, MatchingIsExactAndTheEarlierRegisteredVariableWins) {
    Variable<std::string> first("name", "n", "");
    Variable<std::string> second("name", "x", "");
    // Has neither a long nor a short name. It is reached by "--", whose remainder after two minus
    // signs is empty, but a lone "-" does not match its empty short name.
    Variable<std::string> unnamed("", "", "");
    Variable<std::string> upper("Name", "N", "");
    ASSERT_EQ(parse({"--name", "a", "--", "c", "--Name", "d"}), SUCCESS) << Parser::getLastParserError();
    EXPECT_EQ(first.getValue(), "a");
    EXPECT_EQ(second.getValue(), "") << "the long name belongs to the variable registered first";
    EXPECT_EQ(unnamed.getValue(), "c") << "two minus signs alone are the empty long name";
    EXPECT_EQ(upper.getValue(), "d");

    // The shared long name hides this variable from --name, yet its own short name still reaches
    // it.
    ASSERT_EQ(parse({"-x", "b"}), SUCCESS);
    EXPECT_EQ(second.getValue(), "b");
    // Repeats are counted by long name, so the two count as one variable within a parse.
    EXPECT_EQ(parse({"-n", "again", "-x", "again"}), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "variable x doesn't support multiple arguments");

    // No list is registered at this point, which is why a free argument fails.
    EXPECT_EQ(parse({"-"}), INVALID_USAGE) << "a lone minus sign is a free argument and never matches";
    EXPECT_EQ(parse({"-nx"}), INVALID_USAGE) << "short names are not grouped";
    EXPECT_EQ(Parser::getLastParserError(), "argument -nx not registered!");
}

// Records the order in which the parse prepares variables and hands them values.
class RecordingVariable : public lumoUtils::argParser::BasicVariable {
public:
    // Keeps a reference to the journal, which must outlive the variable. The empty short name
    // leaves the long name as the way to reach it, and repeats are allowed.
    RecordingVariable(const std::string& name, std::vector<std::string>& journal)
        : BasicVariable(name, "", "", false, true), log(journal) {}
    // Not being a flag, it takes the text that follows its option as the value.
    bool isBool() const override { return false; }
    // Accepts any text, so a parse can't fail on the value and the journal shows the calls alone.
    bool setValue(const std::string& text) override {
        log.push_back("value " + text);
        return true;
    }
    void prepareForParse() override { log.push_back("prepare " + getLongname()); }

private:
    std::vector<std::string>& log;
};

TEST_F(ParseTest, EveryVariableIsPreparedInRegistryOrderBeforeAnyArgument) {
    // Declared before the variables, so it is destroyed after them and their references stay
    // valid.
    std::vector<std::string> log;
    RecordingVariable second("b", log);
    RecordingVariable first("a", log);
    // "b" is registered before "a", which separates registry order from name order. Were variables
    // prepared when their option turns up, "prepare b" would follow "value 1" instead of opening
    // the journal.
    EXPECT_EQ(parse({"--a", "1", "--b", "2"}), SUCCESS);
    EXPECT_EQ(log, (std::vector<std::string>{"prepare b", "prepare a", "value 1", "value 2"}));
}

} // namespace
} // namespace argParserTests
