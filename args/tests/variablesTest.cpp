// SPDX-License-Identifier: MIT
// Registration of variables, what copies and destruction do to the registry and the help lines, and the storage
// rule of setValue.
#include "parserStateFixture.hpp"

#include <charconv>
#include <memory>
#include <optional>
#include <system_error>

namespace argParserTests {
namespace {

using lumoUtils::INVALID_USAGE;
using lumoUtils::SUCCESS;
using lumoUtils::argParser::Variable;

using RegistryTest = ParserStateTest;
using StorageTest = ParserStateTest;

// Follows a Variable through construction, copying, assignment and destruction, and then checks
// where setValue puts a value. Construction appends the object's address to the registry, and
// destruction takes out an entry along with the help line under its long name. A copy has no entry
// of its own, so its destruction falls on the one bearing the same name. For storage the set mark
// decides: until a parse sets it, setValue replaces the value; afterwards it appends to the extra
// values. An application type joins in through its own TextConversion.
TEST_F(RegistryTest, ConstructionAppendsInOrderAndDestructionRemovesOnlyThatEntry) {
    auto first = std::make_unique<Variable<int>>("first", "f", "the first");
    Variable<int> second("second", "s", "the second");
    Variable<int> third("third", "t", "the third");
    EXPECT_EQ(ParserAccess::variables(), (std::vector<BasicVariable*>{first.get(), &second, &third}));

    first.reset();
    EXPECT_EQ(ParserAccess::variables(), (std::vector<BasicVariable*>{&second, &third}));
}

TEST_F(RegistryTest, AccessorsReportTheConstructionArguments) {
    // The two variables carry opposite values for required and multiple, so mixing up those two
    // constructor arguments would show in the checks.
    const Variable<std::string> name("name", "n", "who to greet", true, false);
    const Variable<int> count("count", "", "how often", false, true);
    EXPECT_EQ(name.getLongname(), "name");
    EXPECT_EQ(name.getShortname(), "n");
    EXPECT_TRUE(name.isRequired());
    EXPECT_FALSE(name.canHaveMultiple());
    EXPECT_FALSE(name.isSet());
    EXPECT_EQ(count.getShortname(), "");
    EXPECT_FALSE(count.isRequired());
    EXPECT_TRUE(count.canHaveMultiple());
}

TEST_F(RegistryTest, CopyIsNotRegisteredAndItsDestructionTakesOutTheOriginal) {
    Variable<int> original("size", "s", "");
    Parser::addHelpTextLine({"size", "--size <n>"});
    Parser::addHelpTextLine({"other", "--other"});
    {
        // The copy's address is not in the registry. When the block ends, its destructor removes
        // the entry with the same long name, which is the original's, and the help line goes with
        // it.
        const Variable<int> copy(original);
        EXPECT_EQ(ParserAccess::variables(), std::vector<BasicVariable*>{&original});
    }
    EXPECT_TRUE(ParserAccess::variables().empty());
    EXPECT_EQ(Parser::getHelpText(), "--other");

    // The original bears a name nobody is registered under any more: neither list changes, even though a line
    // under that key exists again.
    Parser::addHelpTextLine({"size", "--size <n>"});
    { const Variable<int> secondCopy(original); }
    // The line survives the second copy because no registry entry was removed, and a line is
    // erased only together with an entry.
    EXPECT_EQ(Parser::getHelpText(), "--other\n--size <n>");
}

TEST_F(RegistryTest, DestroyingAVariableThatSharesItsNameNeverLeavesItsOwnEntry) {
    // Two live variables of one long name: each one's destruction removes its own entry, whichever goes first.
    for (const bool destroyFirstRegistered : {true, false}) {
        SCOPED_TRACE(destroyFirstRegistered ? "first registered destroyed first" : "last registered destroyed first");
        std::optional<Variable<std::string>> earlier(std::in_place, "name", "n", "");
        std::optional<Variable<std::string>> later(std::in_place, "name", "m", "");
        Parser::addHelpTextLine({"name", "--name <text>"});

        // References choose the roles, so both orders of destruction run through the same checks.
        std::optional<Variable<std::string>>& destroyed = destroyFirstRegistered ? earlier : later;
        std::optional<Variable<std::string>>& survivor = destroyFirstRegistered ? later : earlier;
        destroyed.reset();
        EXPECT_EQ(ParserAccess::variables(), std::vector<BasicVariable*>{&*survivor});
        // The help line is shared by name, so it goes with the first of the two variables although
        // the survivor is still registered.
        EXPECT_EQ(Parser::getHelpText(), "");

        // The survivor is still parsed (and the freed one is not touched).
        EXPECT_EQ(parse({"--name", "kept"}), SUCCESS);
        EXPECT_EQ(survivor->getValue(), "kept");
        survivor.reset();
        EXPECT_TRUE(ParserAccess::variables().empty());
    }
}

TEST_F(RegistryTest, CopyAssignmentCopiesTheFieldsButNotTheRegistration) {
    Variable<int> source("source", "s", "", true, true);
    Variable<int> target("target", "t", "");
    ASSERT_EQ(parse({"-s", "7"}), SUCCESS);

    // The long name is copied too, so both registry entries now answer to "source". The entries
    // hold addresses, which an assignment doesn't change.
    target = source;
    EXPECT_EQ(target.getLongname(), "source");
    EXPECT_EQ(target.getShortname(), "s");
    EXPECT_TRUE(target.isRequired());
    EXPECT_TRUE(target.canHaveMultiple());
    EXPECT_TRUE(target.isSet());
    EXPECT_EQ(target.getValue(), 7);
    EXPECT_EQ(ParserAccess::variables(), (std::vector<BasicVariable*>{&source, &target}));
}

TEST_F(StorageTest, FirstAcceptedValueReplacesTheValueAndLaterOnesAreAppended) {
    Variable<std::string> name("name", "n", "", false, false, "initial");
    EXPECT_TRUE(name.setValue("replaced"));
    // A direct setValue does not mark the variable as set, so this call replaces the value again
    // instead of adding an extra one.
    EXPECT_TRUE(name.setValue("again"));
    EXPECT_EQ(name.getValue(), "again");
    EXPECT_TRUE(name.getValues().empty());

    // A successful parse marks the variable as set. From here on direct calls append, and "parsed"
    // stays the value.
    ASSERT_EQ(parse({"--name", "parsed"}), SUCCESS);
    ASSERT_TRUE(name.isSet());
    EXPECT_TRUE(name.setValue("first extra"));
    EXPECT_TRUE(name.setValue("second extra"));
    EXPECT_EQ(name.getValue(), "parsed");
    EXPECT_EQ(name.getValues(), (std::vector<std::string>{"first extra", "second extra"}));
}

TEST_F(StorageTest, RejectedTextStoresNothingBeforeOrAfterSet) {
    Variable<bool> flag("flag", "f", "");
    EXPECT_FALSE(flag.setValue("maybe"));
    EXPECT_FALSE(flag.getValue());
    ASSERT_EQ(parse({"--flag"}), SUCCESS);
    EXPECT_TRUE(flag.getValue());
    // Accepted after the set mark, so it becomes an extra value and leaves getValue() true. The
    // rejected "maybe" that follows adds no second entry.
    EXPECT_TRUE(flag.setValue("false"));
    EXPECT_FALSE(flag.setValue("maybe"));
    EXPECT_TRUE(flag.getValue());
    EXPECT_EQ(flag.getValues(), std::vector<bool>{false});
}

TEST_F(StorageTest, ValuesPersistAcrossParses) {
    Variable<int> level("level", "l", "", false, true);
    ASSERT_EQ(parse({"-l", "1"}), SUCCESS);
    // The set mark from the first parse is kept, so 2 joins the extra values and does not replace
    // 1.
    ASSERT_EQ(parse({"-l", "2", "-l", "3"}), SUCCESS);
    EXPECT_EQ(level.getValue(), 1);
    EXPECT_EQ(level.getValues(), (std::vector<int>{2, 3}));
}

// A variable type of the application's own, with its own conversion.
struct Size {
    int width = 0;
    int height = 0;
};

} // namespace
} // namespace argParserTests

// Stands at global scope because a specialization has to be declared in a namespace that encloses
// the template, hence the closing and reopening of the test namespaces. It must come before the
// first use of Variable<Size> that needs the conversion.
template <> struct lumoUtils::argParser::TextConversion<argParserTests::Size> {
    static bool convert(const std::string& text, argParserTests::Size& result) {
        const char* const last = text.data() + text.size();
        // Filled in first and copied to result at the end, so a rejected text leaves result
        // untouched.
        argParserTests::Size parsed;
        const auto width = std::from_chars(text.data(), last, parsed.width);
        // The end test must come before the dereference. For "640" the pointer stops at last and
        // the text is rejected there; for "640x480" it stops at the x.
        if (width.ec != std::errc() || width.ptr == last || *width.ptr != 'x') return false;
        const auto height = std::from_chars(width.ptr + 1, last, parsed.height);
        // The second number has to use up the rest: "640x480px" stops at the p and is rejected,
        // and "640x" fails because no digits remain.
        if (height.ec != std::errc() || height.ptr != last) return false;
        result = parsed;
        return true;
    }
};

namespace argParserTests {
namespace {

TEST_F(StorageTest, ApplicationTypeWithItsOwnConversionIsParsed) {
    Variable<Size> size("size", "s", "", false, true);
    EXPECT_FALSE(size.isBool());
    ASSERT_EQ(parse({"--size", "640x480", "-s", "32x32"}), SUCCESS);
    EXPECT_EQ(size.getValue().width, 640);
    EXPECT_EQ(size.getValue().height, 480);
    // 640x480 became the value, which leaves 32x32 as the single extra one.
    ASSERT_EQ(size.getValues().size(), 1u);
    EXPECT_EQ(size.getValues()[0].width, 32);
    EXPECT_EQ(parse({"--size", "640"}), INVALID_USAGE);
    EXPECT_EQ(Parser::getLastParserError(), "640 is not a valid value for variable -size");
}

} // namespace
} // namespace argParserTests
