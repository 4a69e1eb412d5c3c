// SPDX-License-Identifier: MIT
// The document model: value access, placement of new keys, copies and moves, enumeration and removal.
#include <lumoUtils/iniParser.hpp>

#include "iniTestFiles.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <type_traits>
#include <typeinfo>

using lumoUtils::FILE_NOT_FOUND;
using lumoUtils::SUCCESS;
using lumoUtils::VALUE_NOT_FOUND;
using lumoUtils::WRONG_PARAMETERS;
using lumoUtils::WRONG_SYNTAX;
using lumoUtils::iniParser::IniDialect;
using lumoUtils::iniParser::IniParser;
using Entry = IniParser::Entry;
using Lines = std::vector<std::string>;
using iniTest::loadText;
using iniTest::saveText;

// Reading is done through a const document, so a lookup must not create the section it asks for. A
// string argument is cleared on a miss: "left over" becomes "". The bool and integer overloads
// behave differently and keep the old value, as the TypedValues test checks.
TEST(IniDocument, NewDocumentHasNoSectionsAndEmptiesTheValueOnMiss) {
    const IniParser ini;
    EXPECT_TRUE(ini.lines().empty());
    EXPECT_TRUE(ini.entries().empty());
    EXPECT_TRUE(ini.getSections().empty());
    std::string value = "left over";
    EXPECT_EQ(ini.getValue("global", "key", value), VALUE_NOT_FOUND);
    EXPECT_EQ(value, "");
}

// An Entry lists section, key, line and value, where the line is a zero-based index into that
// section's own lines. The header "[S]" takes index 0, so the first key lands on 1. Its line holds
// only an empty string, because the text lives in the entry until the document is saved.
TEST(IniDocument, SetValueOnNewDocumentCreatesHeaderAndPlaceholder) {
    IniParser ini;
    ini.setValue("S", "k", "v");
    EXPECT_EQ(ini.lines().at("S"), (Lines{"[S]", ""}));
    EXPECT_EQ(ini.entries().at("S"), (std::vector<Entry>{{"S", "k", 1, "v"}}));

    // The same key again only changes the value: same line, no line added.
    ini.setValue("S", "k", "w");
    EXPECT_EQ(ini.lines().at("S"), (Lines{"[S]", ""}));
    EXPECT_EQ(ini.entries().at("S"), (std::vector<Entry>{{"S", "k", 1, "w"}}));
    std::string value;
    EXPECT_EQ(ini.getValue("S", "k", value), SUCCESS);
    EXPECT_EQ(value, "w");

    // A second key goes after the first one's placeholder, not on top of it.
    ini.setValue("S", "k2", "x");
    EXPECT_EQ(ini.lines().at("S"), (Lines{"[S]", "", ""}));
    EXPECT_EQ(ini.entries().at("S")[1], (Entry{"S", "k2", 2, "x"}));
}

// Where setValue puts a new key in a section that came from a file, and what the section saves as.
TEST(IniDocument, NewKeyPlacementInLoadedSections) {
    // The file is loaded, "k" is set to "v" in the given section, and the outcome is compared
    // three ways: the section's lines, the index the new entry received, and the saved text.
    // newLine counts from the start of the section, not of the file.
    struct Case {
        const char* name;
        std::string file;
        std::string section;
        Lines linesAfter;
        std::uint64_t newLine;
        std::string saved;
    };
    // Traced for the first case: "[S]\na=1\n" splits into "[S]", "a=1" and "". The new key takes
    // index 2 and pushes the blank line to 3, so the saved file still ends in a line break.
    // Without a closing blank line the key is simply appended. Only one blank at the very end is
    // stepped over; a blank in the middle or a closing comment stays above the new key. The global
    // section has no header, so its first key can sit on index 0.
    const Case cases[] = {
        {"blank last line stays last", "[S]\na=1\n", "S", {"[S]", "a=1", "", ""}, 2, "[S]\na=1\nk=v\n"},
        {"blank line typed in the file", "[S]\na=1\n\n[T]", "S", {"[S]", "a=1", "", ""}, 2, "[S]\na=1\nk=v\n\n[T]"},
        {"no blank at the end", "[S]\na=1", "S", {"[S]", "a=1", ""}, 2, "[S]\na=1\nk=v"},
        {"header only, no second header", "[S]", "S", {"[S]", ""}, 1, "[S]\nk=v"},
        {"header and blank line only", "[S]\n", "S", {"[S]", "", ""}, 1, "[S]\nk=v\n"},
        {"blank in the middle is kept", "[S]\n\na=1", "S", {"[S]", "", "a=1", ""}, 3, "[S]\n\na=1\nk=v"},
        {"comment last", "[S]\na=1\n;end", "S", {"[S]", "a=1", ";end", ""}, 3, "[S]\na=1\n;end\nk=v"},
        {"empty file: global", "", "global", {"", ""}, 0, "k=v\n"},
        {"global above a header", ";top\n[S]", "global", {";top", ""}, 1, ";top\nk=v\n[S]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Constructed inside the loop, so each case has its own folder object, which goes away
        // before the next case starts.
        const iniTest::ScratchFolder folder;
        IniParser ini = loadText(folder, c.file);
        ini.setValue(c.section, "k", "v");
        EXPECT_EQ(ini.lines().at(c.section), c.linesAfter);
        // Stops here if there are no entries, because calling back() on an empty vector is
        // undefined behaviour.
        ASSERT_FALSE(ini.entries().at(c.section).empty());
        // Entries follow line order and the new key lies below the existing ones, so it has to be
        // the last entry.
        EXPECT_EQ(ini.entries().at(c.section).back(), (Entry{c.section, "k", c.newLine, "v"}));
        EXPECT_EQ(saveText(folder, ini), iniTest::platformText(c.saved));
    }
}

// Names are compared exactly as given: a different case or a trailing blank makes another key, and
// "S" and "s" are two sections. Empty names are legal too. Storing "key " relies on the rules of
// the Exact dialect, since Common refuses blanks around a key.
TEST(IniDocument, NamesAreCaseSensitiveAndVerbatim) {
    IniParser ini;
    ini.setValue("S", "key", "lower");
    ini.setValue("S", "Key", "upper");
    ini.setValue("S", "key ", "blank");
    ini.setValue("s", "key", "other section");
    ini.setValue("", "", "empty names");
    std::string value;
    const std::pair<std::pair<const char*, const char*>, const char*> expected[] = {
        {{"S", "key"}, "lower"},         {{"S", "Key"}, "upper"},   {{"S", "key "}, "blank"},
        {{"s", "key"}, "other section"}, {{"", ""}, "empty names"},
    };
    for (const auto& [where, text] : expected) {
        SCOPED_TRACE(std::string(where.first) + "/" + where.second);
        EXPECT_EQ(ini.getValue(where.first, where.second, value), SUCCESS);
        EXPECT_EQ(value, text);
    }
    EXPECT_EQ(ini.getValue("S", "KEY", value), VALUE_NOT_FOUND);
    // A section with an empty name still gets a header, "[]", which keeps it distinct from
    // "global", whose keys are written without one.
    EXPECT_EQ(ini.lines().at("").front(), "[]");
}

// Keys of "global" must come before the first header in the file, or they would be read back as
// part of the section above them. With no header line the placeholder of the first key is index 0
// instead of 1.
TEST(IniDocument, GlobalCreatedBySetValueHasNoHeaderAndLoadsAgain) {
    const iniTest::ScratchFolder folder;
    IniParser ini;
    ini.setValue("global", "name", "demo");
    ini.setValue("A", "x", "1");
    EXPECT_EQ(ini.lines().at("global"), (Lines{""}));
    EXPECT_EQ(ini.entries().at("global"), (std::vector<Entry>{{"global", "name", 0, "demo"}}));
    EXPECT_EQ(saveText(folder, ini), iniTest::platformText("name=demo\n[A]\nx=1"));

    // Loads the output.ini that saveText has just written into the same folder, so the save has to
    // come first.
    IniParser again;
    ASSERT_EQ(again.load(folder.file("output.ini")), SUCCESS);
    std::string value;
    EXPECT_EQ(again.getValue("global", "name", value), SUCCESS);
    EXPECT_EQ(value, "demo");
}

TEST(IniDocument, CopiesAreIndependentAndMovesEmptyTheSource) {
    const iniTest::ScratchFolder folder;
    // The text opens with the three bytes of the UTF-8 byte-order mark. A hex escape takes in as
    // many hex digits as follow it; the "n" of "name" is not one, so the last escape ends where it
    // should.
    IniParser source = loadText(folder, "\xEF\xBB\xBFname=demo\n[S]\na=1");
    IniParser copy(source);
    // Changes an existing key and adds a whole section in the copy. The source must show neither,
    // which would fail if the two objects shared their storage.
    copy.setValue("S", "a", "changed");
    copy.setValue("T", "b", "2");
    std::string value;
    EXPECT_EQ(source.getValue("S", "a", value), SUCCESS);
    EXPECT_EQ(value, "1");
    EXPECT_EQ(source.getValue("T", "b", value), VALUE_NOT_FOUND);

    // Starts with content of its own, so the comparison also proves that assignment replaces the
    // old document: a surviving section "old" would show up in the dump.
    IniParser assigned;
    assigned.setValue("old", "k", "v");
    assigned = source;
    EXPECT_EQ(iniTest::dump(assigned), iniTest::dump(source));
    // The byte-order mark travels with copies and moves.
    EXPECT_EQ(saveText(folder, assigned), iniTest::platformText("\xEF\xBB\xBFname=demo\n[S]\na=1"));

    // The alias names the same object, so the next two statements are a self-copy and a self-move.
    // Both must leave the content intact; an assignment that cleared its target before reading the
    // source would lose it.
    IniParser& alias = assigned;
    assigned = alias;
    assigned = std::move(alias);
    EXPECT_EQ(iniTest::dump(assigned), iniTest::dump(source));

    IniParser moved(std::move(assigned));
    EXPECT_EQ(iniTest::dump(moved), iniTest::dump(source));
    IniParser target;
    target = std::move(moved);
    EXPECT_EQ(saveText(folder, target), iniTest::platformText("\xEF\xBB\xBFname=demo\n[S]\na=1"));
    // The two sources were emptied by different operations: "assigned" by move construction and
    // "moved" by move assignment. Each must then act like an empty document, down to saving as no
    // bytes at all, so the byte-order mark has left with the content.
    for (const IniParser* from : {&assigned, &moved}) {
        EXPECT_TRUE(from->lines().empty());
        EXPECT_TRUE(from->entries().empty());
        value = "x";
        EXPECT_EQ(from->getValue("S", "a", value), VALUE_NOT_FOUND);
        EXPECT_EQ(value, "");
        EXPECT_EQ(saveText(folder, *from), "");
    }
    // A moved-from document is usable again.
    moved.setValue("S", "k", "v");
    EXPECT_EQ(moved.getValue("S", "k", value), SUCCESS);
}

// Each text is stored once and then read through the different getValue overloads. The type of the
// argument decides whether the text is acceptable: "256" is fine as an int and refused as an 8-bit
// integer.
TEST(IniDocument, TypedValues) {
    IniParser ini;
    const char* texts[][2] = {
        {"yes", "TRUE"},
        {"no", "fAlSe"},
        {"one", "1"},
        {"zero", "0"},
        {"word", "maybe"},
        {"padded", " 7"},
        {"int", "-42"},
        {"plus", "+5"},
        {"big", "4294967296"},
        {"u8max", "255"},
        {"u8over", "256"},
        {"i8min", "-128"},
        {"i64min", "-9223372036854775808"},
        {"u64max", "18446744073709551615"},
        {"hex", "0x10"},
        {"trailing", "12abc"},
        {"empty", ""},
        {"pi", "3.25"},
        {"exp", "-1.5e3"},
        {"hugeFloat", "1e40"},
        {"comma", "3,5"},
    };
    for (const auto& [key, text] : texts)
        ini.setValue("T", key, text);

    // Returns the result code together with the value afterwards. In the successful cases the
    // start value is the opposite of the expected one, so a getValue that reported success without
    // writing would be noticed.
    auto boolOf = [&](const char* key, bool start) {
        bool value = start;
        const auto result = ini.getValue("T", key, value);
        return std::make_pair(result, value);
    };
    // The words true and false are accepted in any mix of upper and lower case, as are 1 and 0.
    // Other numbers do not count as true: "-42" is WRONG_SYNTAX and leaves the argument alone.
    EXPECT_EQ(boolOf("yes", false), std::make_pair(SUCCESS, true));
    EXPECT_EQ(boolOf("no", true), std::make_pair(SUCCESS, false));
    EXPECT_EQ(boolOf("one", false), std::make_pair(SUCCESS, true));
    EXPECT_EQ(boolOf("zero", true), std::make_pair(SUCCESS, false));
    EXPECT_EQ(boolOf("word", true), std::make_pair(WRONG_SYNTAX, true));
    EXPECT_EQ(boolOf("int", false), std::make_pair(WRONG_SYNTAX, false));
    EXPECT_EQ(boolOf("missing", true), std::make_pair(VALUE_NOT_FOUND, true));

    // Integers: result and the value afterwards (the start value 99 shows an untouched argument).
    struct IntCase {
        // The result columns belong to the integer types in this order, and the rows below are
        // filled by position, so reordering the members would silently change what each row
        // expects.
        const char* key;
        lumoUtils::LumoError asInt, asUnsigned, asU8, asI8, asI64, asU64;
    };
    // A number outside the range of the type is refused, not wrapped or clamped. For example 256
    // is above 255 and 127, so both 8-bit columns fail while the wider ones succeed, and
    // 4294967296 is 2 to the power of 32, one more than a 32-bit unsigned can hold. A minus sign
    // is refused by the unsigned types. A leading plus, a leading blank, a hex prefix, trailing
    // letters and an empty text fail for every integer type.
    const IntCase intCases[] = {
        {"int", SUCCESS, WRONG_SYNTAX, WRONG_SYNTAX, SUCCESS, SUCCESS, WRONG_SYNTAX},
        {"one", SUCCESS, SUCCESS, SUCCESS, SUCCESS, SUCCESS, SUCCESS},
        {"plus", WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX},
        {"padded", WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX},
        {"big", WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, SUCCESS, SUCCESS},
        {"u8max", SUCCESS, SUCCESS, SUCCESS, WRONG_SYNTAX, SUCCESS, SUCCESS},
        {"u8over", SUCCESS, SUCCESS, WRONG_SYNTAX, WRONG_SYNTAX, SUCCESS, SUCCESS},
        {"i8min", SUCCESS, WRONG_SYNTAX, WRONG_SYNTAX, SUCCESS, SUCCESS, WRONG_SYNTAX},
        {"i64min", WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, SUCCESS, WRONG_SYNTAX},
        {"u64max", WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, SUCCESS},
        {"hex", WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX},
        {"trailing", WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX},
        {"empty", WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX},
        {"pi", WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX, WRONG_SYNTAX},
        {"missing", VALUE_NOT_FOUND, VALUE_NOT_FOUND, VALUE_NOT_FOUND, VALUE_NOT_FOUND, VALUE_NOT_FOUND,
         VALUE_NOT_FOUND},
    };
    for (const auto& c : intCases) {
        SCOPED_TRACE(c.key);
        // The stored text is what a successful number is compared with. For the "missing" key it
        // ends up empty, which does no harm because no column of that row expects success.
        std::string text;
        ini.getValue("T", c.key, text);
        // The type of the start value selects the getValue overload. On success the number is
        // turned back into text and compared with the stored one, which works because the accepted
        // texts are in plain decimal form. The 8-bit types are promoted to int by std::to_string,
        // so they print as numbers and not as characters.
        auto check = [&](auto start, lumoUtils::LumoError expected) {
            auto value = start;
            EXPECT_EQ(ini.getValue("T", c.key, value), expected) << typeid(start).name();
            if (expected == SUCCESS)
                EXPECT_EQ(std::to_string(value), text) << typeid(start).name();
            else
                EXPECT_EQ(value, start) << typeid(start).name();
        };
        check(99, c.asInt);
        check(99u, c.asUnsigned);
        check(static_cast<std::uint8_t>(99), c.asU8);
        check(static_cast<std::int8_t>(99), c.asI8);
        check(static_cast<std::int64_t>(99), c.asI64);
        check(static_cast<std::uint64_t>(99), c.asU64);
        // Plain char is a small integer of the platform's signedness.
        check(static_cast<char>(99), std::is_signed_v<char> ? c.asI8 : c.asU8);
    }
    short s = 0;
    EXPECT_EQ(ini.getValue("T", "int", s), SUCCESS);
    EXPECT_EQ(s, -42);
    // The text "256" that was refused for 8 bits fits into 16, so the limit depends on the width
    // of the argument.
    unsigned short us = 0;
    EXPECT_EQ(ini.getValue("T", "u8over", us), SUCCESS);
    EXPECT_EQ(us, 256);
    long l = 0;
    unsigned long ul = 0;
    // The width of long differs between platforms: 4294967296 fits where it has 64 bits, and is
    // out of range where it has 32, as on Windows.
    EXPECT_EQ(ini.getValue("T", "big", l), sizeof(long) > 4 ? SUCCESS : WRONG_SYNTAX);
    EXPECT_EQ(ini.getValue("T", "int", ul), WRONG_SYNTAX);

    // Exact comparison is fine here: 3.25 and -1500 have exact binary forms, and 1e40 is compared
    // with the double nearest to the same decimal text.
    double d = 0;
    EXPECT_EQ(ini.getValue("T", "pi", d), SUCCESS);
    EXPECT_EQ(d, 3.25);
    EXPECT_EQ(ini.getValue("T", "exp", d), SUCCESS);
    EXPECT_EQ(d, -1500.0);
    EXPECT_EQ(ini.getValue("T", "hugeFloat", d), SUCCESS);
    EXPECT_EQ(d, 1e40);
    // The largest float is about 3.4e38, so 1e40 is out of range. It must be reported as
    // WRONG_SYNTAX with the 2.0 left in place, not stored as infinity.
    float f = 2.0f;
    EXPECT_EQ(ini.getValue("T", "hugeFloat", f), WRONG_SYNTAX);
    EXPECT_EQ(f, 2.0f);
    EXPECT_EQ(ini.getValue("T", "int", f), SUCCESS);
    EXPECT_EQ(f, -42.0f);
    // Floating-point reading is as strict as integer reading: the whole text has to be a number,
    // so "12abc" and "3,5" fail instead of yielding 12 and 3. The value is set again in each round
    // so that an earlier write cannot hide a later one.
    for (const char* bad : {"comma", "padded", "empty", "word", "trailing", "plus"}) {
        SCOPED_TRACE(bad);
        d = 7.0;
        EXPECT_EQ(ini.getValue("T", bad, d), WRONG_SYNTAX);
        EXPECT_EQ(d, 7.0);
    }
}

// Sections come as "global" first and then in byte order, whatever their order in the file. The
// empty name leads, "B" (0x42) precedes "a" (0x61), "a" precedes the longer "ab", and the name
// starting with byte 0xC3 is last, which holds only if bytes are compared as unsigned. Keys are
// not sorted: "b0" was added last and stays last.
TEST(IniDocument, SectionsInSavingOrderAndKeysInLineOrder) {
    const iniTest::ScratchFolder folder;
    IniParser ini = loadText(folder, "z=1\na=2\n[b]\nb2=1\nb1=2\n[\xC3\xA9]\n[B]\n[]\n[a]\n[ab]");
    ini.setValue("b", "b0", "3");
    EXPECT_EQ(ini.getSections(), (Lines{"global", "", "B", "a", "ab", "b", "\xC3\xA9"}));
    EXPECT_EQ(ini.getKeys("global"), (Lines{"z", "a"}));
    EXPECT_EQ(ini.getKeys("b"), (Lines{"b2", "b1", "b0"}));
    // A section without keys and a section that does not exist both give an empty list, so getKeys
    // cannot tell them apart.
    EXPECT_TRUE(ini.getKeys("a").empty());
    EXPECT_TRUE(ini.getKeys("missing").empty());

    // "global" is listed only when the document has it; creating other sections with setValue does
    // not add it.
    IniParser noGlobal;
    noGlobal.setValue("m", "k", "v");
    noGlobal.setValue("c", "k", "v");
    EXPECT_EQ(noGlobal.getSections(), (Lines{"c", "m"}));
}

TEST(IniDocument, RemoveValueKeepsLaterEntriesOnTheirLines) {
    const iniTest::ScratchFolder folder;
    IniParser ini = loadText(folder, "[S]\na=1\n;about b\nb=2\n\nc=3\n[T]\nx=9");
    EXPECT_EQ(ini.removeValue("S", "a"), SUCCESS);
    EXPECT_EQ(ini.lines().at("S"), (Lines{"[S]", ";about b", "b=2", "", "c=3"}));
    EXPECT_EQ(ini.entries().at("S"), (std::vector<Entry>{{"S", "b", 2, "2"}, {"S", "c", 4, "3"}}));
    // Writes through the shifted index. If the entry of "c" still pointed at its old line, the
    // saved text would show the new value in the wrong place or not at all.
    ini.setValue("S", "c", "30");
    EXPECT_EQ(saveText(folder, ini), iniTest::platformText("[S]\n;about b\nb=2\n\nc=30\n[T]\nx=9"));

    EXPECT_EQ(ini.removeValue("S", "a"), VALUE_NOT_FOUND);
    EXPECT_EQ(ini.removeValue("missing", "b"), VALUE_NOT_FOUND);
    // Removes the only key of the section. The section then has no item in entries(), while
    // lines() still holds its header, so code that calls entries().at() must expect sections that
    // are missing there.
    EXPECT_EQ(ini.removeValue("T", "x"), SUCCESS);
    // The section stays, with its header.
    EXPECT_EQ(ini.getSections(), (Lines{"global", "S", "T"}));
    EXPECT_EQ(ini.lines().at("T"), (Lines{"[T]"}));
    EXPECT_EQ(ini.entries().count("T"), 0u);
    ini.setValue("T", "y", "8");
    EXPECT_EQ(ini.entries().at("T"), (std::vector<Entry>{{"T", "y", 1, "8"}}));
}

// Every text that a dialect would write so that it reads back otherwise is refused, and leaves the document as it
// was; text that only looks close to it is stored and reads back from the saved file.
TEST(IniDocument, SetValueRefusesTextThatWouldNotReadBack) {
    struct Case {
        const char* name;
        std::string section;
        std::string key;
        std::string value;
        bool exact;  // stored in Exact
        bool common; // stored in Common
    };
    // The two flags differ where the dialects read a line differently. Common refuses "a:b", "#k"
    // and blanks around names or values, which Exact stores. Common in turn accepts some values
    // with line feeds, kept as continuation lines, while Exact refuses every line feed. Even in
    // Common a later part must not be empty, start with ; or #, or have blanks at its ends. In a
    // section name, "a]" is fine in both, but "a] ;x" is refused by Common.
    const Case cases[] = {
        {"plain", "s", "k", "v", true, true},
        {"line feed in the section", "a\nb", "k", "v", false, false},
        {"carriage return in the section", "a\rb", "k", "v", false, false},
        {"line feed in the key", "s", "k\nx", "v", false, false},
        {"carriage return in the key", "s", "k\r", "v", false, false},
        {"a value that would inject a section (Common: continuation lines)", "s", "k", "1\n[evil]\nx=2", false, true},
        {"an empty first part", "s", "k", "\nx", false, true},
        {"an empty later part", "s", "k", "a\n\nb", false, false},
        {"a value ending in a line feed", "s", "k", "a\n", false, false},
        {"a later part starting with ;", "s", "k", "a\n;b", false, false},
        {"a later part starting with #", "s", "k", "a\n#b", false, false},
        {"a later part with a blank at its end", "s", "k", "a\nb ", false, false},
        {"a later part with a blank at its start", "s", "k", "a\n\tb", false, false},
        {"a first part with a blank at its end", "s", "k", "a \nb", false, false},
        {"carriage return in the value", "s", "k", "1\r", false, false},
        {"a header that does not end", "s", "[k", "v", false, false},
        {"a key that is a comment", "s", ";k", "v", false, false},
        {"a # key", "s", "#k", "v", true, false},
        {"= in the key", "s", "a=b", "v", false, false},
        {": in the key", "s", "a:b", "v", true, false},
        {"blanks around the key", "s", " k ", "v", true, false},
        {"a tab after the key", "s", "k\t", "v", true, false},
        {"blanks inside the key", "s", "a key", "v", true, true},
        {"blanks around the value", "s", "k", " v", true, false},
        {"; and # inside a value", "s", "k", "a ; b # c", true, true},
        {"a value starting with ;", "s", "k", ";v", true, true},
        {"blanks around the section", " s", "k", "v", true, false},
        {"] inside a section name", "a]b", "k", "v", true, true},
        {"] at the end of a section name", "a]", "k", "v", true, true},
        {"] then a comment in a section name", "a] ;x", "k", "v", true, false},
        {"]# in a section name", "a]#x", "k", "v", true, false},
        {"[ in a section name", "[a", "k", "v", true, true},
        {"the empty key", "s", "", "v", true, true},
        {"the empty key with an empty value", "s", "", "", false, true},
        {"the empty section", "", "k", "v", true, true},
        {"an empty value", "s", "k", "", true, true},
    };
    for (const IniDialect dialect : {IniDialect::Exact, IniDialect::Common}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(dialect == IniDialect::Exact ? "Exact: " : "Common: ") + c.name);
            const iniTest::ScratchFolder folder;
            // Begins with a loaded document that already has the section "s" and a key, so a
            // refusal has real content to leave alone and the dump comparison means something.
            IniParser ini = loadText(folder, "[s]\nold=1\n", dialect);
            const std::string before = iniTest::dump(ini);
            const bool stored = dialect == IniDialect::Exact ? c.exact : c.common;
            ASSERT_EQ(ini.setValue(c.section, c.key, c.value), stored ? SUCCESS : WRONG_PARAMETERS);
            if (!stored) {
                EXPECT_EQ(iniTest::dump(ini), before);
                continue;
            }
            // The value also over a key that was read from the file.
            ASSERT_EQ(ini.setValue("s", "old", c.value), SUCCESS);
            // The saved text is loaded again in the same dialect, since the other one may read the
            // same line differently. This is the real promise behind SUCCESS: what was stored can
            // be saved and read back unchanged.
            IniParser back = loadText(folder, saveText(folder, ini), dialect);
            std::string value;
            EXPECT_EQ(back.getValue(c.section, c.key, value), SUCCESS);
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(back.getValue("s", "old", value), SUCCESS);
            EXPECT_EQ(value, c.value);
        }
    }
    // A document that was never loaded stays empty after a refusal.
    IniParser fresh;
    EXPECT_EQ(fresh.setValue("s", "k", "a\nb"), WRONG_PARAMETERS);
    EXPECT_TRUE(fresh.lines().empty());
}

TEST(IniDocument, RemoveSection) {
    const iniTest::ScratchFolder folder;
    IniParser ini = loadText(folder, "g=1\n[S]\na=1\n[T]\nb=2");
    EXPECT_EQ(ini.removeSection("S"), SUCCESS);
    EXPECT_EQ(ini.removeSection("S"), VALUE_NOT_FOUND);
    EXPECT_EQ(ini.removeSection("nothing"), VALUE_NOT_FOUND);
    std::string value;
    EXPECT_EQ(ini.getValue("S", "a", value), VALUE_NOT_FOUND);
    EXPECT_EQ(saveText(folder, ini), iniTest::platformText("g=1\n[T]\nb=2"));

    // After removal "global" is gone from the list, and setValue creates it anew without a header.
    // "S" is created last but is saved between "global" and "T", because the order of saving does
    // not depend on the order of creation.
    EXPECT_EQ(ini.removeSection("global"), SUCCESS);
    EXPECT_EQ(ini.getSections(), (Lines{"T"}));
    ini.setValue("global", "g", "2");
    ini.setValue("S", "a", "new");
    EXPECT_EQ(saveText(folder, ini), iniTest::platformText("g=2\n[S]\na=new\n[T]\nb=2"));
    EXPECT_EQ(IniParser().removeSection("global"), VALUE_NOT_FOUND);
}

// Sections large enough for the hash index: lookups, replacements and removals must keep finding every key.
TEST(IniDocument, LargeSectionsStayConsistent) {
    IniParser ini;
    constexpr int count = 3000;
    for (int i = 0; i < count; ++i)
        ini.setValue("big", "key" + std::to_string(i), std::to_string(i));
    // Multiples of 3 are overwritten and then the even keys are removed, which leaves the 1500 odd
    // keys. Of these key9 holds "changed" and key7 still holds "7".
    for (int i = 0; i < count; i += 3)
        ini.setValue("big", "key" + std::to_string(i), "changed");
    for (int i = 0; i < count; i += 2)
        ASSERT_EQ(ini.removeValue("big", "key" + std::to_string(i)), SUCCESS);
    ASSERT_EQ(ini.entries().at("big").size(), static_cast<std::size_t>(count / 2));
    // One placeholder line for each remaining key plus the header: 1500 + 1 = 1501.
    ASSERT_EQ(ini.lines().at("big").size(), static_cast<std::size_t>(count / 2 + 1));
    std::string value;
    for (int i = 0; i < count; ++i) {
        const std::string key = "key" + std::to_string(i);
        if (i % 2 == 0) {
            ASSERT_EQ(ini.getValue("big", key, value), VALUE_NOT_FOUND) << key;
        } else {
            ASSERT_EQ(ini.getValue("big", key, value), SUCCESS) << key;
            ASSERT_EQ(value, i % 3 == 0 ? "changed" : std::to_string(i)) << key;
        }
    }
    const auto& entries = ini.entries().at("big");
    for (std::size_t i = 0; i < entries.size(); ++i)
        ASSERT_EQ(entries[i].line, i + 1);
    // Shrunk back below the size where lookups switch to hashing, and grown again.
    for (int i = 1; i < count - 3; i += 2)
        ASSERT_EQ(ini.removeValue("big", "key" + std::to_string(i)), SUCCESS);
    // The loop above ends with key2995, so just the last two odd keys remain.
    EXPECT_EQ(ini.getKeys("big"), (Lines{"key2997", "key2999"}));
    // Brings the section from 2 keys to 22. The lookups that follow cover a key that survived the
    // shrinking, one that was just added, and a removed one that must not turn up again through an
    // outdated index.
    for (int i = 0; i < 20; ++i)
        ini.setValue("big", "again" + std::to_string(i), "x");
    EXPECT_EQ(ini.getValue("big", "key2999", value), SUCCESS);
    EXPECT_EQ(ini.getValue("big", "again19", value), SUCCESS);
    EXPECT_EQ(ini.getValue("big", "key1", value), VALUE_NOT_FOUND);

    // Looks up an old key in the copy after adding to it, so the copy's lookups must work on its
    // own entries, and the original must not see the new key.
    IniParser copy = ini;
    copy.setValue("big", "onlyInCopy", "1");
    EXPECT_EQ(copy.getValue("big", "again7", value), SUCCESS);
    EXPECT_EQ(ini.getValue("big", "onlyInCopy", value), VALUE_NOT_FOUND);
}

// Readers at once, also of the views, which a removal makes the first caller build.
TEST(IniDocument, ConcurrentReadersOfOneDocument) {
    IniParser ini;
    for (int i = 0; i < 210; ++i)
        ini.setValue("S" + std::to_string(i % 4), "k" + std::to_string(i), std::to_string(i));
    for (int i = 0; i < 10; ++i) // from the middle, so removed lines wait
        ASSERT_EQ(ini.removeValue("S" + std::to_string(i % 4), "k" + std::to_string(i)), SUCCESS);
    // The threads get a const reference, so they can only call reading methods. Do not call
    // lines() or entries() between the removals and the start of the threads: that would build the
    // views early, and their first use by several threads at once would no longer be tested.
    const IniParser& shared = ini;
    std::vector<std::thread> readers;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // Each thread has its own value and number; only the document and the atomic counter are
        // shared. Failures are counted here and checked once after the threads have finished.
        readers.emplace_back([&shared, &mismatches] {
            std::string value;
            int number = -1;
            for (int round = 0; round < 20; ++round) {
                for (int i = 10; i < 210; ++i) {
                    const std::string section = "S" + std::to_string(i % 4);
                    const std::string key = "k" + std::to_string(i);
                    if (shared.getValue(section, key, value) != SUCCESS || value != std::to_string(i) ||
                        shared.getValue(section, key, number) != SUCCESS || number != i)
                        ++mismatches;
                }
                if (shared.getSections().size() != 4) ++mismatches;
                // Of the 210 keys S1 received 53 and lost k1, k5 and k9, which leaves 50. S2
                // received 52 and lost k2 and k6, which also leaves 50, plus the header line: 51.
                if (shared.entries().at("S1").size() != 50 || shared.lines().at("S2").size() != 51) ++mismatches;
            }
        });
    }
    // Joining is required before the function ends: destroying a joinable std::thread calls
    // std::terminate, and the threads use the document and the counter by reference.
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}
