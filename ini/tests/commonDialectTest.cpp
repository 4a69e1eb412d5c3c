// SPDX-License-Identifier: MIT
// The Common dialect: how its lines are read, how a changed document is saved, repeated keys and section order.
#include <lumoUtils/iniParser.hpp>

#include "iniTestFiles.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>

using lumoUtils::LumoError;
using lumoUtils::SUCCESS;
using lumoUtils::VALUE_NOT_FOUND;
using lumoUtils::WRONG_SYNTAX;
using lumoUtils::iniParser::IniDialect;
using lumoUtils::iniParser::IniParser;
using Lines = std::vector<std::string>;
using iniTest::saveText;

// Each file, the result, the line of the error, and the whole document afterwards (see iniTest::dump). A file that
// loads must save back byte for byte, line ends included.
TEST(IniCommon, LineKindsAndSyntaxErrors) {
    struct Case {
        const char* name;
        std::string file;
        LumoError result;
        // Counts from 1 over the whole file and is 0 after a good load, unlike the line numbers in
        // document, which count from 0 within one section, its header lines included.
        std::uint64_t errorLine;
        // Sections first, as [name]: with each line in <>, then one (section,key,line,value) per
        // entry. Sections come in byte order, so [My Section] stands before [global], which is
        // listed even when it has no line.
        std::string document;
    };
    // A line indented deeper than its key line continues the value, joined by a line feed: in "  a
    // = 1", "   b", "  c = 3" the second has three blanks against two and makes a's value "1\nb",
    // while the third has two and starts a new key. A key line with nothing after the separator
    // gives a value that begins with the line feed, as deps does. The text after the last line end
    // counts as a line too, so a file ending in a line end closes with <>.
    const Case cases[] = {
        {"comments with ; and #, blank lines of blanks", "; a\n# b\n  ; c\n \t\n\tx = 1", SUCCESS, 0,
         "[global]: <; a> <# b> <  ; c> < \t> <\tx = 1>\n(global,x,4,1)\n"},
        {"key and value without their blanks", "[Audio]\nvolume = 7\n", SUCCESS, 0,
         "[Audio]: <[Audio]> <volume = 7> <>\n[global]:\n(Audio,volume,1,7)\n"},
        {"split at the first = or :", "a: b = c\nurl = http://x\n", SUCCESS, 0,
         "[global]: <a: b = c> <url = http://x> <>\n(global,a,0,b = c)\n(global,url,1,http://x)\n"},
        {"a ; or # inside a value is text", "k = v ; not a comment # either", SUCCESS, 0,
         "[global]: <k = v ; not a comment # either>\n(global,k,0,v ; not a comment # either)\n"},
        {"key without value", "[mysqld]\nskip-networking \nx\n", SUCCESS, 0,
         "[global]:\n[mysqld]: <[mysqld]> <skip-networking > <x> <>\n(mysqld,skip-networking,1,)\n(mysqld,x,2,)\n"},
        {"one-byte lines are keys, comments or blanks", "x\n=\n:\n;\n#\n ", SUCCESS, 0,
         "[global]: <x> <=> <:> <;> <#> < >\n(global,x,0,)\n(global,,1,)\n(global,,2,)\n"},
        {"empty key", "= v", SUCCESS, 0, "[global]: <= v>\n(global,,0,v)\n"},
        {"header with blanks and a comment", "  [ My Section ]  ; note\nk=v", SUCCESS, 0,
         "[My Section]: <  [ My Section ]  ; note> <k=v>\n[global]:\n(My Section,k,1,v)\n"},
        {"# comment right after ]", "[s]#c", SUCCESS, 0, "[global]:\n[s]: <[s]#c>\n"},
        {"a ] inside the name", "[a]b] ;c]", SUCCESS, 0, "[a]b]: <[a]b] ;c]>\n[global]:\n"},
        {"subsection names keep their quotes", "[remote \"origin\"]\n\turl = git@host:repo.git", SUCCESS, 0,
         "[global]:\n[remote \"origin\"]: <[remote \"origin\"]> <\turl = git@host:repo.git>\n"
         "(remote \"origin\",url,1,git@host:repo.git)\n"},
        {"repeated key: every line stays", "[Service]\nExecStart=\nExecStart=/bin/x\n", SUCCESS, 0,
         "[Service]: <[Service]> <ExecStart=> <ExecStart=/bin/x> <>\n[global]:\n"
         "(Service,ExecStart,1,)\n(Service,ExecStart,2,/bin/x)\n"},
        {"[global] as the first header", "top=1\n[global]\ntimeout = 60\n[b]\nk=v", SUCCESS, 0,
         "[b]: <[b]> <k=v>\n[global]: <top=1> <[global]> <timeout = 60>\n(b,k,1,v)\n(global,top,0,1)\n"
         "(global,timeout,2,60)\n"},
        {"a carriage return at the end stays in the value", "k = v\r", SUCCESS, 0,
         "[global]: <k = v\r>\n(global,k,0,v\r)\n"},
        {"CR LF line ends", "[s]\r\nk = v \r\n", SUCCESS, 0, "[global]:\n[s]: <[s]> <k = v > <>\n(s,k,1,v)\n"},
        {"mixed line ends, no final one", "a=1\r\nb=2\nc=3", SUCCESS, 0,
         "[global]: <a=1> <b=2> <c=3>\n(global,a,0,1)\n(global,b,1,2)\n(global,c,2,3)\n"},
        {"a lone CR before CR LF stays", "k = v\r\r\nj=1", SUCCESS, 0,
         "[global]: <k = v\r> <j=1>\n(global,k,0,v\r)\n(global,j,1,1)\n"},
        {"byte-order mark", "\xEF\xBB\xBF[s]\nk=v", SUCCESS, 0, "[global]:\n[s]: <[s]> <k=v>\n(s,k,1,v)\n"},
        {"continuation lines, whatever their text", "[tox]\ndeps =\n    pytest\n\t[x] = ; y\nz=2\n", SUCCESS, 0,
         "[global]:\n[tox]: <[tox]> <deps => <    pytest> <\t[x] = ; y> <z=2> <>\n(tox,deps,1,\npytest\n[x] = ; y)\n"
         "(tox,z,4,2)\n"},
        {"deeper than the key line, not than the line above", "  a = 1\n   b\n  c = 3\n    d", SUCCESS, 0,
         "[global]: <  a = 1> <   b> <  c = 3> <    d>\n(global,a,0,1\nb)\n(global,c,2,3\nd)\n"},
        {"continuing the last of a repeated key", "k = 1\nk = 2\n more", SUCCESS, 0,
         "[global]: <k = 1> <k = 2> < more>\n(global,k,0,1)\n(global,k,1,2\nmore)\n"},
        {"repeated section goes on", "[r]\na=1\n[t]\nb=2\n[r] ;again\nc=3\na=4\n", SUCCESS, 0,
         "[global]:\n[r]: <[r]> <a=1> <[r] ;again> <c=3> <a=4> <>\n[t]: <[t]> <b=2>\n(r,a,1,1)\n(r,c,3,3)\n"
         "(r,a,4,4)\n(t,b,1,2)\n"},
        {"[global] after another header", "[a]\n[global]\nk=1", SUCCESS, 0,
         "[a]: <[a]>\n[global]: <[global]> <k=1>\n(global,k,1,1)\n"},
        {"[global] twice", "[global]\n[ global ]", SUCCESS, 0, "[global]: <[global]> <[ global ]>\n"},
        {"indented line that continues nothing", "[s]\n  more", WRONG_SYNTAX, 2, "[global]:\n[s]: <[s]>\n"},
        {"a blank line ends a value", "k = 1\n\n  more", WRONG_SYNTAX, 3, "[global]: <k = 1> <>\n(global,k,0,1)\n"},
        {"a comment line ends a value", "k = 1\n  # c\n  more", WRONG_SYNTAX, 3,
         "[global]: <k = 1> <  # c>\n(global,k,0,1)\n"},
        {"deeper than a key without value", "[m]\nflag\n  x = 1", WRONG_SYNTAX, 3,
         "[global]:\n[m]: <[m]> <flag>\n(m,flag,1,)\n"},
        {"header without ]", "a=1\n[s\nb=2", WRONG_SYNTAX, 2, "[global]: <a=1>\n(global,a,0,1)\n"},
        {"text after ] that is no comment", "[s] x", WRONG_SYNTAX, 1, "[global]:\n"},
        {"error line counts from 1, mark aside", "\xEF\xBB\xBF; c\n\n [x\n", WRONG_SYNTAX, 3, "[global]: <; c> <>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const iniTest::ScratchFolder folder;
        const std::string name = folder.file("case.ini");
        iniTest::writeBytes(name, c.file);
        IniParser ini(IniDialect::Common);
        ini.setValue("earlier", "content", "is replaced");
        EXPECT_EQ(ini.load(name), c.result);
        EXPECT_EQ(ini.errorLine(), c.errorLine);
        // For a refused file this is what stood above the bad line: "a=1" followed by "[s" leaves
        // the one entry a and an error line of 2.
        EXPECT_EQ(iniTest::dump(ini), c.document);
        // A refused file is held only up to its bad line, so saving could not give it back whole.
        if (c.result != SUCCESS) continue;
        // The byte-order mark and the kind of each line end do not show in the dump, but here they
        // have to come back.
        EXPECT_EQ(saveText(folder, ini), c.file);
    }
}

// Each file, the values set and the keys removed (a set without value), and what the document then saves as: byte
// for byte, each line with its own line end, new lines with the file's usual one.
TEST(IniCommon, SavingChangedDocuments) {
    struct Edit {
        const char* section;
        const char* key;
        const char* value; // nullptr: removeValue
    };
    struct Case {
        const char* name;
        std::string file;
        // Applied in order to one document before it is saved. The order matters for new sections,
        // which are written as they were added, and where a later edit undoes an earlier one.
        std::vector<Edit> edits;
        std::string saved;
    };
    // New lines take the line end most lines of the file have, but the last line ends as the
    // file's did. With "a=1\nb=2\nc=3\r\n" the count is two LF against one CR LF, so a new [t]
    // header ends with LF, while k = v, now the last line, ends with CR LF. A new continuation
    // line is indented four spaces deeper than its key line, unless the old value had continuation
    // lines: then the first of them sets the indentation, so mock gets the four spaces of pytest
    // and not the six of ruff.
    const Case cases[] = {
        {"only the value text is replaced",
         "[PHP]\nmemory_limit = 128M\nx=1\n",
         {{"PHP", "memory_limit", "256M"}},
         "[PHP]\nmemory_limit = 256M\nx=1\n"},
        {"indentation, separator and blanks after the value stay",
         "[s]\n\t key :  old  \n",
         {{"s", "key", "new value"}},
         "[s]\n\t key :  new value  \n"},
        {"an empty value is filled in after the blanks",
         "k =\nj = \n",
         {{"global", "k", "v"}, {"global", "j", "w"}},
         "k =v\nj = w\n"},
        {"a line without separator gets one",
         "[mysqld]\nskip-networking\n",
         {{"mysqld", "skip-networking", "1"}},
         "[mysqld]\nskip-networking = 1\n"},
        {"setting the same value changes nothing", "k  :  v", {{"global", "k", "v"}}, "k  :  v"},
        {"the last of a repeated key changes",
         "[Service]\nExecStart=\nExecStart=/bin/a\n",
         {{"Service", "ExecStart", "/bin/b"}},
         "[Service]\nExecStart=\nExecStart=/bin/b\n"},
        {"removing a repeated key removes every line of it",
         "[Service]\nExecStart=\nType=simple\nExecStart=/bin/a\n  --flag\n",
         {{"Service", "ExecStart", nullptr}},
         "[Service]\nType=simple\n"},
        {"a new key goes before the trailing empty line", "[s]\na = 1\n", {{"s", "b", "2"}}, "[s]\na = 1\nb = 2\n"},
        {"a line of blanks is not an empty line", "[s]\na = 1\n  ", {{"s", "b", "2"}}, "[s]\na = 1\n  \nb = 2"},
        {"sections keep the file's order, new ones follow in order of adding",
         "[b]\nx=1\n[a]\ny=2",
         {{"c", "k", "v"}, {"a0", "k", "v"}, {"b", "z", "3"}},
         "[b]\nx=1\nz = 3\n[a]\ny=2\n[c]\nk = v\n[a0]\nk = v"},
        {"a new section keeps the final line end", "[a]\ny=2\n", {{"c", "k", "v"}}, "[a]\ny=2\n[c]\nk = v\n"},
        {"an explicit [global] stays in its place",
         "[global]\ntimeout = 60\n[x]\n",
         {{"global", "timeout", "30"}, {"global", "retries", "3"}},
         "[global]\ntimeout = 30\nretries = 3\n[x]\n"},
        {"CR LF lines stay CR LF, new lines too",
         "[s]\r\na = 1\r\nb = 2\r\n",
         {{"s", "a", "3"}, {"s", "c", "4"}, {"t", "k", "v"}},
         "[s]\r\na = 3\r\nb = 2\r\nc = 4\r\n[t]\r\nk = v\r\n"},
        {"a changed line keeps its own end; new lines take the usual one",
         "a=1\r\nb=2\nc=3\r\n",
         {{"global", "b", "5"}, {"global", "d", "4"}},
         "a=1\r\nb=5\nc=3\r\nd = 4\r\n"},
        {"the last line ends as the file's did: here with CR LF, although most lines end with LF",
         "a=1\nb=2\nc=3\r\n",
         {{"t", "k", "v"}},
         "a=1\nb=2\nc=3\r\n[t]\nk = v\r\n"},
        {"no final line end: the old last line gets one, the new last line none",
         "[s]\r\na=1\r\n[t]\r\nx=1",
         {{"t", "y", "2"}, {"u", "k", "v"}},
         "[s]\r\na=1\r\n[t]\r\nx=1\r\ny = 2\r\n[u]\r\nk = v"},
        {"removing the last line keeps the file without final line end", "a=1\nb=2", {{"global", "b", nullptr}}, "a=1"},
        {"removing the last line keeps the final line end", "a=1\nb=2\n", {{"global", "b", nullptr}}, "a=1\n"},
        {"continuation lines replaced, indented as the first old one",
         "[testenv]\ndeps =\n    pytest\n      ruff\nx = 1\n",
         {{"testenv", "deps", "\npytest\nmock\ncoverage"}},
         "[testenv]\ndeps =\n    pytest\n    mock\n    coverage\nx = 1\n"},
        {"continuation lines dropped for a one-line value",
         "deps = a\n  b\n  c\nx = 1",
         {{"global", "deps", "z"}},
         "deps = z\nx = 1"},
        {"unchanged continuation lines stay as read",
         "k = a\r\n\t  b  \r\n",
         {{"global", "k", "a\nb"}},
         "k = a\r\n\t  b  \r\n"},
        {"new continuation lines: the key line's indentation and four spaces",
         "[core]\n\tk = a\n",
         {{"core", "k", "a\nb"}, {"core", "new", "x\ny"}},
         "[core]\n\tk = a\n\t    b\nnew = x\n    y\n"},
        {"a new key of a repeated section goes after its last line",
         "[r]\na=1\n\n[t]\nb=2\n[r]\nc=3\n[t]\n",
         {{"r", "d", "4"}, {"t", "e", "5"}},
         "[r]\na=1\n\n[t]\nb=2\n[r]\nc=3\nd = 4\n[t]\ne = 5\n"},
        {"the empty key", "[s]\na=1\n", {{"s", "", "v"}}, "[s]\na=1\n= v\n"},
        {"new keys right before an indented header are indented as it is, or it would continue their value",
         "[a]\n  [b]\nx=1\n",
         {{"a", "n1", "1"}, {"a", "n2", "2\n3"}},
         "[a]\n  n1 = 1\n  n2 = 2\n      3\n  [b]\nx=1\n"},
        {"removing the key of a new section leaves the header",
         "[a]\nx=1\n",
         {{"b", "k", "v"}, {"b", "k", nullptr}},
         "[a]\nx=1\n[b]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const iniTest::ScratchFolder folder;
        IniParser ini = iniTest::loadText(folder, c.file, IniDialect::Common);
        for (const auto& edit : c.edits) {
            // The test is for nullptr rather than for an empty text, since an empty value is one a
            // key can have.
            if (edit.value != nullptr)
                EXPECT_EQ(ini.setValue(edit.section, edit.key, edit.value), SUCCESS) << edit.key;
            else
                EXPECT_EQ(ini.removeValue(edit.section, edit.key), SUCCESS) << edit.key;
        }
        const std::string saved = saveText(folder, ini);
        EXPECT_EQ(saved, c.saved);
        // What was set reads back from the saved file; what was removed is gone.
        IniParser back = iniTest::loadText(folder, saved, IniDialect::Common);
        for (const auto& edit : c.edits) {
            std::string read;
            std::string expected;
            // Both documents are asked, instead of comparing with edit.value, because a later edit
            // may have overruled this one: k of section b is set and then removed, so for both
            // edits the two documents must fail alike.
            EXPECT_EQ(back.getValue(edit.section, edit.key, read), ini.getValue(edit.section, edit.key, expected));
            EXPECT_EQ(read, expected);
        }
    }
}

// Setting a new key and removing it again gives the file's bytes back, whatever its line ends.
TEST(IniCommon, SetThenRemoveGivesTheFileBack) {
    // Each file has a section s, but with a different spot for the new key: before a trailing
    // empty line, after a last line without line end, in front of another header, in the last
    // stretch of a repeated section, or after a value with a continuation line.
    const std::string files[] = {"[s]\na=1\n",   "[s]\na=1",        "[s]\r\na=1\r\n",  "[s]\r\na=1",
                                 "[s]\na=1\n\n", "[s]\n[t]\nb=2\n", "x=1\n[s]\n[s]\n", "[s]\na = 1\n  b\n"};
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        const iniTest::ScratchFolder folder;
        IniParser ini = iniTest::loadText(folder, file, IniDialect::Common);
        // A value of two lines makes the removal take two lines as well, the key line and its
        // continuation. In "[s]\na=1" the set also has to give a=1 a line end, which the removal
        // must take back.
        ASSERT_EQ(ini.setValue("s", "new", "1\n2"), SUCCESS);
        ASSERT_EQ(ini.removeValue("s", "new"), SUCCESS);
        EXPECT_EQ(saveText(folder, ini), file);
    }
}

// Here no file gives an order or a line end to follow. Sections are written as they were added,
// save for global: its lines have no header here, so they must come before the first one.
TEST(IniCommon, NewDocumentsSaveInTheOrderOfAdding) {
    const iniTest::ScratchFolder folder;
    IniParser ini(IniDialect::Common);
    ini.setValue("zeta", "k", "1");
    ini.setValue("alpha", "k", "2");
    ini.setValue("global", "top", "3");
    // global is set last yet listed first, and zeta before alpha shows that the names are not
    // sorted.
    EXPECT_EQ(ini.getSections(), (Lines{"global", "zeta", "alpha"}));
    // A document that was not loaded gets no final line end, so the text stops right after k = 2.
    EXPECT_EQ(saveText(folder, ini), iniTest::platformText("top = 3\n[zeta]\nk = 1\n[alpha]\nk = 2"));
    // Removing a section gives up its place: added again, zeta comes after alpha instead of
    // returning to its old spot.
    EXPECT_EQ(ini.removeSection("zeta"), SUCCESS);
    ini.setValue("zeta", "k", "4");
    EXPECT_EQ(ini.getSections(), (Lines{"global", "alpha", "zeta"}));
}

// Repeated keys as a caller sees them: the last one gives the value, the key is listed once, and
// one removal takes all of them.
TEST(IniCommon, RepeatedKeys) {
    const iniTest::ScratchFolder folder;
    IniParser ini = iniTest::loadText(folder, "[s]\na = 1\nb = 2\na = 3\n;end", IniDialect::Common);
    std::string value;
    EXPECT_EQ(ini.getValue("s", "a", value), SUCCESS);
    EXPECT_EQ(value, "3");
    // a is listed at its first occurrence, before b, although its value comes from the line after
    // b.
    EXPECT_EQ(ini.getKeys("s"), (Lines{"a", "b"}));
    // Removing takes every entry and line of the key, so no earlier one counts again.
    EXPECT_EQ(ini.removeValue("s", "a"), SUCCESS);
    EXPECT_EQ(ini.getValue("s", "a", value), VALUE_NOT_FOUND);
    EXPECT_EQ(ini.getKeys("s"), (Lines{"b"}));
    EXPECT_EQ(iniTest::dump(ini), "[global]:\n[s]: <[s]> <b = 2> <;end>\n(s,b,1,2)\n");
    EXPECT_EQ(saveText(folder, ini), "[s]\nb = 2\n;end");
    EXPECT_EQ(ini.removeValue("s", "a"), VALUE_NOT_FOUND);
}

// Past the size where the index hashes, a repeated key must still be found at its last entry, also after the
// table was built from the entries, grown and rebuilt.
TEST(IniCommon, RepeatedKeysInALargeSection) {
    const iniTest::ScratchFolder folder;
    // Keys 0, 3, 6 and so on are written twice, so the section has more entries than keys: 10 keys
    // give 14 entries, 2000 keys give 2667.
    for (const int count : {10, 16, 17, 40, 2000}) {
        SCOPED_TRACE(count);
        std::string text = "[s]\n";
        Lines keys;
        for (int i = 0; i < count; ++i) {
            keys.push_back("key" + std::to_string(i));
            text += keys.back() + " = first\n";
        }
        // The repeats come after all the first lines, so the two entries of a key are not
        // neighbours and an index has to lead past the ones between them.
        for (int i = 0; i < count; i += 3)
            text += "key" + std::to_string(i) + " = second\n";
        IniParser ini = iniTest::loadText(folder, text, IniDialect::Common);
        // The repeats must neither add a name to the list nor move one.
        EXPECT_EQ(ini.getKeys("s"), keys);
        std::string value;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(ini.getValue("s", "key" + std::to_string(i), value), SUCCESS);
            ASSERT_EQ(value, i % 3 == 0 ? "second" : "first") << i;
        }
        // key0 is the first entry of the section and also a repeated one, so two entries go and
        // the remaining ones move to lower positions. The lookup of key3 below fails if positions
        // from before the removal are still in use.
        ASSERT_EQ(ini.removeValue("s", "key0"), SUCCESS);
        ASSERT_EQ(ini.getValue("s", "key0", value), VALUE_NOT_FOUND);
        ASSERT_EQ(ini.setValue("s", "key3", "third"), SUCCESS);
        ASSERT_EQ(ini.getValue("s", "key3", value), SUCCESS);
        EXPECT_EQ(value, "third");
        // The first line of key3 keeps its value; key0's first line went, so it is the third entry now.
        EXPECT_EQ(ini.entries().at("s")[2].key, "key3");
        EXPECT_EQ(ini.entries().at("s")[2].value, "first");
    }
}

// Removing most keys of a big section, spread over three stretches and holding repeated keys and continuation lines,
// in a scattered order: removed lines wait and are dropped in batches, which must keep every other line, entry,
// stretch and line end where it was.
TEST(IniCommon, RemovingMostKeysOfABigSection) {
    struct Key {
        std::string name;
        // What getValue must return: continuation lines joined by line feeds, and for a repeated
        // key the text of its last occurrence.
        std::string value;
        std::vector<std::string> lines; // with their line ends
    };
    std::vector<Key> keys;
    std::vector<std::pair<int, std::string>> layout; // key index (or -1) and line, in file order
    // Keys 0, 50 and 100 each open a stretch of [s], the later two after a piece of [t]. Some keys
    // combine features: 21 is a multiple of 7, so key21 gets a continuation line, and when i is 22
    // it is written a second time, after which its value is "again" alone.
    for (int i = 0; i < 150; ++i) {
        const std::string name = "key" + std::to_string(i);
        // Mixing the line ends shows whether a removal takes the line's own end along and leaves
        // those of its neighbours.
        const std::string end = i % 4 == 0 ? "\r\n" : "\n";
        keys.push_back({name, "v" + std::to_string(i), {}});
        if (i % 50 == 0) layout.emplace_back(-1, i == 0 ? "[s]\n" : "[t]\nt = 1\n[s]\n");
        if (i % 7 == 0) {
            keys[i].value += "\nmore";
            layout.emplace_back(i, name + " = v" + std::to_string(i) + end + "    more" + end);
        } else {
            layout.emplace_back(i, name + " = v" + std::to_string(i) + end);
        }
        if (i % 11 == 0 && i > 0) { // repeated: the later line counts
            // This line belongs to key i - 1, so removing that key must take it as well, although
            // key i stands between the two occurrences.
            layout.emplace_back(i - 1, keys[i - 1].name + " = again" + end);
            keys[i - 1].value = "again";
        }
        if (i % 13 == 0) layout.emplace_back(-1, "; note " + std::to_string(i) + "\n");
    }
    // Builds the expected file from the layout alone: the lines of gone keys are left out whole,
    // line ends included, and the rest is joined in the old order. Lines marked -1, which are
    // headers, the key of [t] and notes, stay whatever is removed.
    const auto textWithout = [&layout](const std::vector<bool>& gone) {
        std::string text;
        for (const auto& [key, line] : layout)
            if (key < 0 || !gone[static_cast<std::size_t>(key)]) text += line;
        return text;
    };
    std::vector<bool> gone(keys.size(), false);
    const iniTest::ScratchFolder folder;
    IniParser ini = iniTest::loadText(folder, textWithout(gone), IniDialect::Common);
    for (std::size_t step = 0; step < 130; ++step) {
        // 37 and 150 have no common factor, so the steps reach 0, 37, 74, 111, 148, 35 and so on
        // without meeting a key twice. Another step width or number of keys must keep this, or the
        // assertion below fails.
        const std::size_t k = (step * 37) % keys.size();
        ASSERT_FALSE(gone[k]);
        ASSERT_EQ(ini.removeValue("s", keys[k].name), SUCCESS);
        gone[k] = true;
        // The checks run after 1, 11, 21 and so on up to 121 removals, so ten removals at a time
        // follow each other without a read in between.
        if (step % 10 != 0) continue;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            std::string value;
            // value is a new string in each pass, so after a failed lookup it must still be empty.
            ASSERT_EQ(ini.getValue("s", keys[i].name, value), gone[i] ? VALUE_NOT_FOUND : SUCCESS) << i;
            ASSERT_EQ(value, gone[i] ? "" : keys[i].value) << i;
        }
        ASSERT_EQ(saveText(folder, ini), textWithout(gone)) << "after " << step + 1 << " removals";
        // The views agree with a fresh load of the saved text.
        const IniParser back = iniTest::loadText(folder, textWithout(gone), IniDialect::Common);
        ASSERT_EQ(iniTest::dump(ini), iniTest::dump(back));
    }
    // The 130 removals leave 20 keys. Adding a key at the end and then removing one near the top
    // checks that inserting and removing still work on what is left.
    ASSERT_EQ(ini.setValue("s", "late", "x\ny"), SUCCESS);
    // The first key still there is key2, which the walk above would have reached at step 146.
    const std::size_t left = static_cast<std::size_t>(std::find(gone.begin(), gone.end(), false) - gone.begin());
    ASSERT_EQ(ini.removeValue("s", keys[left].name), SUCCESS);
    gone[left] = true;
    // late goes after the last line that is kept and before the empty text behind the final line
    // end; its two lines end with LF, as most lines of the file do.
    EXPECT_EQ(saveText(folder, ini), textWithout(gone) + "late = x\n    y\n");
}

// The dialect and the error line belong to the document's state, so each way of copying or moving
// has to bring them along.
TEST(IniCommon, CopiesAndMovesCarryTheDialectAndTheErrorLine) {
    const iniTest::ScratchFolder folder;
    // The second line is a header without its ], so the load stops there and leaves an error line
    // other than 0 to carry over.
    iniTest::writeBytes(folder.file("broken.ini"), "# ok\n[s\n");
    IniParser common(IniDialect::Common);
    EXPECT_EQ(common.dialect(), IniDialect::Common);
    EXPECT_EQ(IniParser().dialect(), IniDialect::Exact);
    EXPECT_EQ(common.load(folder.file("broken.ini")), WRONG_SYNTAX);
    EXPECT_EQ(common.errorLine(), 2u);

    IniParser copy(common);
    EXPECT_EQ(copy.dialect(), IniDialect::Common);
    EXPECT_EQ(copy.errorLine(), 2u);
    IniParser assigned;
    // The target was made as Exact, so the assignment must replace its dialect and not just its
    // content.
    assigned = common;
    EXPECT_EQ(assigned.dialect(), IniDialect::Common);
    EXPECT_EQ(assigned.errorLine(), 2u);
    IniParser moved(std::move(copy));
    EXPECT_EQ(moved.dialect(), IniDialect::Common);
    EXPECT_EQ(moved.errorLine(), 2u);
    // The source of a move ends in a known state: it keeps its dialect, while its error line goes
    // back to 0.
    EXPECT_EQ(copy.dialect(), IniDialect::Common);
    EXPECT_EQ(copy.errorLine(), 0u);
    IniParser moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(moveAssigned.dialect(), IniDialect::Common);
    EXPECT_EQ(moveAssigned.errorLine(), 2u);

    // A document made by setValue alone follows its dialect too.
    IniParser fresh(IniDialect::Common);
    fresh.setValue("s", "k", "v");
    EXPECT_EQ(saveText(folder, fresh), iniTest::platformText("[s]\nk = v"));
    // An Exact document that takes a Common one over becomes Common.
    IniParser exact;
    exact = fresh;
    EXPECT_EQ(exact.dialect(), IniDialect::Common);
}

// Random files made of every kind of line: one that loads saves back byte for byte, and one changed value changes
// exactly one line, which reads back; one that is refused holds exactly the lines above the line it names.
TEST(IniCommon, RandomFilesRoundTripAndChangeOneLine) {
    // The fixed start value lets a failing round be repeated by running the test again.
    std::uint32_t state = 2024;
    auto next = [&state](std::uint32_t bound) {
        // The unsigned product and sum wrap at 32 bits, which this kind of generator relies on.
        // Its low bits repeat after short periods, so the lowest eight are shifted out before the
        // remainder is taken. bound must not be 0.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    // Gives 0 to maxLength bytes, each drawn from the set in bytes. The count leaves out the
    // terminating zero, so no zero byte gets into a file.
    auto text = [&next](const char* bytes, std::size_t maxLength) {
        std::string out;
        const std::size_t count = std::char_traits<char>::length(bytes);
        for (std::size_t i = next(static_cast<std::uint32_t>(maxLength + 1)); i > 0; --i)
            out += bytes[next(static_cast<std::uint32_t>(count))];
        return out;
    };
    // The last two bytes form one UTF-8 letter but are drawn singly, so a name or value may hold
    // half a letter. The carriage return may land inside a line or at its end.
    const char* anyBytes = "ab =:;#[] \t\r\xC3\xA9";
    const iniTest::ScratchFolder folder;
    const std::string name = folder.file("in.ini");
    int loaded = 0;
    for (int round = 0; round < 150; ++round) {
        std::string file;
        for (std::uint32_t l = next(12); l > 0; --l) {
            std::string line;
            // Three of the six numbers give a key line, the others a comment, a header or free
            // text. The text in a header may itself hold ], ; or #, and an indented line may
            // continue the value above it or have nothing to continue, so a file may load or be
            // refused.
            switch (next(6)) {
            case 0: line = text(" \t", 2) + (next(2) ? ";" : "#") + text(anyBytes, 8); break;
            case 1: line = text(" \t", 2) + "[" + text(anyBytes, 6) + "]" + text(" \t", 2); break;
            case 2: line = text(anyBytes, 10); break;
            default: line = text(" \tab", 3) + (next(2) ? "=" : ":") + text(anyBytes, 10); break;
            }
            // Either line end, which loading tells apart from a carriage return at the end of the text.
            file += line + (next(3) == 0 ? "\r\n" : "\n");
        }
        // Takes off the last line feed, so the file ends without a line end. After CR LF the
        // carriage return stays behind and becomes part of the last line's text.
        if (next(2) == 0 && !file.empty()) file.pop_back();
        SCOPED_TRACE("round " + std::to_string(round) + ": " + file);
        iniTest::writeBytes(name, file);
        IniParser ini(IniDialect::Common);
        const LumoError result = ini.load(name);
        if (result != SUCCESS) {
            ASSERT_EQ(result, WRONG_SYNTAX);
            std::size_t kept = 0;
            for (const auto& [section, lines] : ini.lines())
                kept += lines.size();
            ASSERT_EQ(ini.errorLine(), kept + 1);
            continue;
        }
        ++loaded;
        ASSERT_EQ(ini.errorLine(), 0u);
        const std::string saved = saveText(folder, ini);
        ASSERT_EQ(saved, file);

        std::vector<std::pair<std::string, std::string>> keys;
        for (const auto& section : ini.getSections())
            for (const auto& key : ini.getKeys(section))
                keys.emplace_back(section, key);
        // Such a file still counts as loaded: its round trip was checked, and there is just no key
        // to change. Going on would also pass a bound of 0 to next.
        if (keys.empty()) continue;
        const auto& [section, key] = keys[next(static_cast<std::uint32_t>(keys.size()))];
        std::string before;
        ASSERT_EQ(ini.getValue(section, key, before), SUCCESS);
        // The v and w keep blanks away from both ends and the set holds no line end, so the value
        // itself passes storable. Neither letter occurs in the generated files, so the new value
        // differs from the old one and a line has to change.
        const std::string value = "v" + text("ab =:;#[]\t", 6) + "w";
        if (ini.setValue(section, key, value) != SUCCESS) {
            // Only a loaded name the dialect could not write again (one holding a carriage return) is refused.
            EXPECT_NE((section + key).find('\r'), std::string::npos) << section << "|" << key;
            // A refused setValue must leave the document as it was.
            EXPECT_EQ(saveText(folder, ini), saved);
            continue;
        }
        const std::string changed = saveText(folder, ini);
        std::size_t differing = 0;
        std::istringstream oldLines(saved);
        std::istringstream newLines(changed);
        // Compares line by line up to the end of the shorter text. getline splits at line feeds
        // alone, so a carriage return lost or added before one counts as a difference too.
        for (std::string a, b; std::getline(oldLines, a) && std::getline(newLines, b);)
            differing += a != b;
        // A value with continuation lines loses them, so the lines after it move up.
        if (before.find('\n') == std::string::npos) {
            EXPECT_EQ(differing, 1u);
        }
        IniParser back = iniTest::loadText(folder, changed, IniDialect::Common);
        std::string read;
        EXPECT_EQ(back.getValue(section, key, read), SUCCESS);
        EXPECT_EQ(read, value);
        // This compares the number of sections: the new value may hold [ and ], which must not be
        // read back as a header.
        EXPECT_EQ(back.lines().size(), ini.lines().size());
    }
    // The generator must give a good share of loadable files, or the round trip would go untested.
    EXPECT_GT(loaded, 60);
}
