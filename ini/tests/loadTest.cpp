// SPDX-License-Identifier: MIT
// Loading: line classification, syntax errors and what they leave behind, line ends, byte-order mark, bad files.
#include <lumoUtils/iniParser.hpp>

#include "iniTestFiles.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

using lumoUtils::FILE_NOT_FOUND;
using lumoUtils::LumoError;
using lumoUtils::SUCCESS;
using lumoUtils::VALUE_NOT_FOUND;
using lumoUtils::WRONG_SYNTAX;
using lumoUtils::iniParser::IniParser;
using Entry = IniParser::Entry;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// Writes small files byte for byte, loads them and compares the result code, the error line and
// the whole document. The expected states follow three outcomes: success replaces all earlier
// content, a syntax error replaces it too but keeps the lines ahead of the refused one, and a file
// that cannot be read leaves the document alone. iniTest::dump puts lines and entries into one
// string, so a single comparison also catches a stray line or section.
TEST(IniLoad, WorkedExample) {
    const iniTest::ScratchFolder folder;
    const std::string name = folder.file("settings.ini");
    iniTest::writeBytes(name, "; settings\nname=demo\n[Window]\nwidth=640\n\n[Audio]\nvolume = 7\n");
    IniParser ini;
    ASSERT_EQ(ini.load(name), SUCCESS);
    // Each line feed ends a line, so the final one leaves an empty last line in Audio. The blank
    // line above "[Audio]" belongs to Window, the section it follows.
    const IniParser::LineMap lines{
        {"global", {"; settings", "name=demo"}},
        {"Window", {"[Window]", "width=640", ""}},
        {"Audio", {"[Audio]", "volume = 7", ""}},
    };
    // Blanks around "=" are kept: "volume = 7" gives the key "volume " and the value " 7", and a
    // lookup without the trailing blank misses.
    const IniParser::EntryMap entries{
        {"global", {{"global", "name", 1, "demo"}}},
        {"Window", {{"Window", "width", 1, "640"}}},
        {"Audio", {{"Audio", "volume ", 1, " 7"}}},
    };
    EXPECT_EQ(ini.lines(), lines);
    EXPECT_EQ(ini.entries(), entries);
    std::string value;
    EXPECT_EQ(ini.getValue("Audio", "volume ", value), SUCCESS);
    EXPECT_EQ(value, " 7");
    EXPECT_EQ(ini.getValue("Audio", "volume", value), VALUE_NOT_FOUND);
}

// Each file's content, the result, and the whole document afterwards (see iniTest::dump for the notation).
TEST(IniLoad, LineClassificationAndSyntaxErrors) {
    struct Case {
        const char* name;
        // Rows with a zero byte use the s literal, because building a string from a plain
        // character pointer would stop at the zero.
        std::string file;
        LumoError result;
        // Sections appear in name order, so "[S]" is dumped before "[global]" although global is
        // saved first.
        std::string document;
    };
    // A line of at most one byte is filler, even "[" or "=". Longer ones starting with ";" are
    // comments, those starting with "[" must end in "]", and the rest need an "=", the first of
    // which splits key from value: "k=a=b;c" gives k and "a=b;c". A carriage return is dropped
    // directly before a line feed and kept elsewhere, which is why "[S]\r" does not end in "]" and
    // is refused. For a repeated key the first value stays, and reading stops there, so z=3 is
    // lost.
    const Case cases[] = {
        {"empty file", "", SUCCESS, "[global]: <>\n"},
        {"no line feed at the end", "a=1", SUCCESS, "[global]: <a=1>\n(global,a,0,1)\n"},
        {"line feed at the end", "a=1\n", SUCCESS, "[global]: <a=1> <>\n(global,a,0,1)\n"},
        {"one-byte lines are filler", "=\n[\n;\nx\n]", SUCCESS, "[global]: <=> <[> <;> <x> <]>\n"},
        {"empty section name", "[]\nk=v", SUCCESS, "[]: <[]> <k=v>\n[global]:\n(,k,1,v)\n"},
        {"name verbatim", "[ a [b] ]", SUCCESS, "[ a [b] ]: <[ a [b] ]>\n[global]:\n"},
        {"header first leaves global empty", "[S]", SUCCESS, "[S]: <[S]>\n[global]:\n"},
        {"comment with = is no entry", ";a=1", SUCCESS, "[global]: <;a=1>\n"},
        {"leading blank key", " a=1", SUCCESS, "[global]: < a=1>\n(global, a,0,1)\n"},
        {"split at the first =", "k=a=b;c", SUCCESS, "[global]: <k=a=b;c>\n(global,k,0,a=b;c)\n"},
        {"empty key and value", "=x\ny=", SUCCESS, "[global]: <=x> <y=>\n(global,,0,x)\n(global,y,1,)\n"},
        {"same key in two sections", "k=1\n[S]\nk=2", SUCCESS,
         "[S]: <[S]> <k=2>\n[global]: <k=1>\n(S,k,1,2)\n(global,k,0,1)\n"},
        {"header not closed", "a=1\n[S\nb=2", WRONG_SYNTAX, "[global]: <a=1>\n(global,a,0,1)\n"},
        {"header with text after ]", "[S] ;c", WRONG_SYNTAX, "[global]:\n"},
        {"leading blank, no =", "a=1\n  b", WRONG_SYNTAX, "[global]: <a=1>\n(global,a,0,1)\n"},
        {"semicolon inside a key", "[S]\n\nab;c=d", SUCCESS, "[S]: <[S]> <> <ab;c=d>\n[global]:\n(S,ab;c,2,d)\n"},
        {"no = at all", "[S]\nab", WRONG_SYNTAX, "[S]: <[S]>\n[global]:\n"},
        {"repeated key", "[S]\nk=1\nk=2\nz=3", WRONG_SYNTAX, "[S]: <[S]> <k=1>\n[global]:\n(S,k,1,1)\n"},
        {"repeated section", "[S]\n[T]\n[S]\nk=1", WRONG_SYNTAX, "[S]: <[S]>\n[T]: <[T]>\n[global]:\n"},
        {"global in a header", "g=1\n[global]\nk=1", WRONG_SYNTAX, "[global]: <g=1>\n(global,g,0,1)\n"},
        {"CR LF line ends", "a=1\r\n[S]\r\n\r\nb=2\r\n", SUCCESS,
         "[S]: <[S]> <> <b=2> <>\n[global]: <a=1>\n(S,b,2,2)\n(global,a,0,1)\n"},
        {"lone CR stays", "a=1\rb\n\r", SUCCESS, "[global]: <a=1\rb> <\r>\n(global,a,0,1\rb)\n"},
        {"CR at the end without LF stays", "[S]\r", WRONG_SYNTAX, "[global]:\n"},
        {"zero bytes are data", "k=a\0b\n"s, SUCCESS, "[global]: <k=a\0b> <>\n(global,k,0,a\0b)\n"s},
        {"byte-order mark", "\xEF\xBB\xBF[S]\nk=v", SUCCESS, "[S]: <[S]> <k=v>\n[global]:\n(S,k,1,v)\n"},
        {"mark only at the start", "a=\xEF\xBB\xBF", SUCCESS,
         "[global]: <a=\xEF\xBB\xBF>\n(global,a,0,\xEF\xBB\xBF)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const iniTest::ScratchFolder folder;
        const std::string name = folder.file("case.ini");
        iniTest::writeBytes(name, c.file);
        IniParser ini;
        // No expected document contains this section, so a syntax error too must discard what was
        // there before.
        ini.setValue("earlier", "content", "is replaced");
        EXPECT_EQ(ini.load(name), c.result);
        EXPECT_EQ(iniTest::dump(ini), c.document);
    }
}

TEST(IniLoad, KeysBeforeASyntaxErrorAreFound) {
    const iniTest::ScratchFolder folder;
    const std::string name = folder.file("broken.ini");
    iniTest::writeBytes(name, "a=1\n[S]\nb=2\n;c\noops\nc=3\n[T]\nd=4\n");
    IniParser ini;
    ASSERT_EQ(ini.load(name), WRONG_SYNTAX);
    std::string value;
    EXPECT_EQ(ini.getValue("global", "a", value), SUCCESS);
    EXPECT_EQ(ini.getValue("S", "b", value), SUCCESS);
    EXPECT_EQ(value, "2");
    EXPECT_EQ(ini.getValue("S", "c", value), VALUE_NOT_FOUND);
    EXPECT_EQ(ini.getValue("T", "d", value), VALUE_NOT_FOUND);
    // T comes after the bad line, so not even its header is taken over.
    EXPECT_EQ(ini.getSections(), (Lines{"global", "S"}));
}

TEST(IniLoad, LoadNeverMerges) {
    const iniTest::ScratchFolder folder;
    iniTest::writeBytes(folder.file("a.ini"), "\xEF\xBB\xBF[A]\nx=1");
    iniTest::writeBytes(folder.file("b.ini"), "[B]\ny=2");
    IniParser ini;
    ASSERT_EQ(ini.load(folder.file("a.ini")), SUCCESS);
    // Loads into the same object, so anything left of section A would show in the dump.
    ASSERT_EQ(ini.load(folder.file("b.ini")), SUCCESS);
    EXPECT_EQ(iniTest::dump(ini), "[B]: <[B]> <y=2>\n[global]:\n(B,y,1,2)\n");
    // The mark of the first file is forgotten as well.
    ASSERT_EQ(ini.save(folder.file("out.ini")), SUCCESS);
    EXPECT_EQ(iniTest::readBytes(folder.file("out.ini")), iniTest::platformText("[B]\ny=2"));
}

TEST(IniLoad, UnreadableFilesLeaveTheDocumentAsItWas) {
    const iniTest::ScratchFolder folder;
    const std::string good = folder.file("good.ini");
    iniTest::writeBytes(good, "[S]\nk=v\n");
    // A decoy: if a name with a zero byte were cut short there, this file would load and change
    // the document.
    iniTest::writeBytes(folder.file("other.ini"), "[Other]\nk=v\n");
    // A folder can be opened for reading on some systems and fails at the first read, so a
    // successful open is not enough to tell a file.
    std::filesystem::create_directory(folder.file("folder.ini"));
    IniParser ini;
    ASSERT_EQ(ini.load(good), SUCCESS);
    const std::string before = iniTest::dump(ini);
    // A file that does not exist, a folder, a missing parent folder, an empty name and a name with
    // a zero byte all have to give the same result.
    for (const std::string& name :
         {folder.file("missing.ini"), folder.file("folder.ini"), folder.file("missing/dir/x.ini"), std::string(),
          // The system cannot take a zero byte in a name; it must not open the name cut short at it instead.
          folder.file("other.ini") + "\0.bak"s}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ini.load(name), FILE_NOT_FOUND);
        EXPECT_EQ(iniTest::dump(ini), before);
    }
}

TEST(IniLoad, FileWithoutReadPermission) {
    const iniTest::ScratchFolder folder;
    const std::string name = folder.file("secret.ini");
    iniTest::writeBytes(name, "k=v");
    std::filesystem::permissions(name, std::filesystem::perms::none);
    // Tries a real open because the permission bits do not bind every user: root on Unix reads the
    // file anyway, and then there is nothing to test.
    if (std::ifstream(name).is_open()) GTEST_SKIP() << "this user reads files without read permission";
    IniParser ini;
    ini.setValue("S", "k", "v");
    EXPECT_EQ(ini.load(name), FILE_NOT_FOUND);
    // The content set before the refused load is still there.
    EXPECT_EQ(ini.lines().count("S"), 1u);
}

// The repeated-key check must see every key of a section, whether it is looked up by scanning or by hashing.
TEST(IniLoad, RepeatedKeyInALargeSection) {
    const iniTest::ScratchFolder folder;
    const std::string name = folder.file("large.ini");
    for (const int count : {5, 8, 9, 10, 17, 5000}) {
        // Repeats the first, a middle and the last key: 0, 2 and 4 for a count of 5.
        for (const int repeated : {0, count / 2, count - 1}) {
            SCOPED_TRACE(std::to_string(count) + " keys, repeating key " + std::to_string(repeated));
            std::string text = "[S]\n";
            for (int i = 0; i < count; ++i)
                text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
            iniTest::writeBytes(name, text + "key" + std::to_string(repeated) + "=again\n");
            IniParser ini;
            ASSERT_EQ(ini.load(name), WRONG_SYNTAX);
            // All keys ahead of the repeated one are kept, and the repeated line adds none.
            ASSERT_EQ(ini.entries().at("S").size(), static_cast<std::size_t>(count));
            // The same text with a new last key must load, which shows that the refusal came from
            // the repetition and not from the size.
            iniTest::writeBytes(name, text + "other=1\n");
            ASSERT_EQ(ini.load(name), SUCCESS);
            std::string value;
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(ini.getValue("S", "key" + std::to_string(i), value), SUCCESS) << i;
        }
    }
}

// The line a refused file stopped at, counted from 1 without the byte-order mark; 0 after any other result.
TEST(IniLoad, ErrorLineNamesTheOffendingLine) {
    struct Case {
        const char* name;
        std::string file;
        // Counts through the whole file from 1, unlike the line of an entry, which counts from 0
        // within its section.
        std::uint64_t errorLine;
    };
    // Filler and blank lines count: in "a\r\nb\r\nc=1\r\nno" the bad line is the fourth. A lone
    // "[" as last line is filler, so that file loads and reports 0.
    const Case cases[] = {
        {"loads", "a=1\n[S]\nb=2\n", 0},
        {"first line", "oops", 1},
        {"header not closed", "a=1\n[S\nb=2", 2},
        {"after filler and CR LF lines", "a\r\nb\r\nc=1\r\nno", 4},
        {"repeated key", "[S]\nk=1\nk=2", 3},
        {"repeated section", "[S]\n[T]\n\n[S]", 4},
        {"byte-order mark is no line", "\xEF\xBB\xBF[S]\nbad", 2},
        {"last line without line feed", "a=1\n\n;c\n[", 0},
    };
    const iniTest::ScratchFolder folder;
    const std::string name = folder.file("case.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        iniTest::writeBytes(name, c.file);
        IniParser ini;
        // An expected line of 0 stands for a file that loads, so the result needs no column of its
        // own.
        EXPECT_EQ(ini.load(name), c.errorLine == 0 ? SUCCESS : WRONG_SYNTAX);
        EXPECT_EQ(ini.errorLine(), c.errorLine);
    }
    // A later load that succeeds, or finds no file, clears it.
    iniTest::writeBytes(name, "x\nbad line");
    IniParser ini;
    ASSERT_EQ(ini.load(name), WRONG_SYNTAX);
    EXPECT_EQ(ini.errorLine(), 2u);
    EXPECT_EQ(ini.load(folder.file("missing.ini")), FILE_NOT_FOUND);
    // The missing file leaves the content alone but still resets the line number.
    EXPECT_EQ(ini.errorLine(), 0u);
    // Brings the error back, so that the successful load below has a number to clear.
    ASSERT_EQ(ini.load(name), WRONG_SYNTAX);
    iniTest::writeBytes(name, "k=v");
    EXPECT_EQ(ini.load(name), SUCCESS);
    EXPECT_EQ(ini.errorLine(), 0u);
}
