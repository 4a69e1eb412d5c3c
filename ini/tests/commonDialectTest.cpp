// SPDX-License-Identifier: MIT
// The Common dialect: how its lines are read, how a changed document is saved, repeated keys and section order.
#include <lumoUtils/iniParser.hpp>

#include "iniTestFiles.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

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
// loads must save back unchanged: as it was, or as `saved` when that is given (CR LF line ends read as LF).
TEST(IniCommon, LineKindsAndSyntaxErrors) {
    // errorLine counts lines of the whole file from 1 and is 0 after a load that succeeds, whereas
    // the line numbers inside document count from 0 within their section.
    struct Case {
        const char* name;
        std::string file;
        LumoError result;
        std::uint64_t errorLine;
        std::string document;
        const char* saved = nullptr;
    };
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
        {"CR LF line ends", "[s]\r\nk = v \r\n", SUCCESS, 0, "[global]:\n[s]: <[s]> <k = v > <>\n(s,k,1,v)\n",
         "[s]\nk = v \n"},
        {"a lone CR before CR LF stays", "k = v\r\r\nj=1", SUCCESS, 0,
         "[global]: <k = v\r> <j=1>\n(global,k,0,v\r)\n(global,j,1,1)\n"},
        {"byte-order mark", "\xEF\xBB\xBF[s]\nk=v", SUCCESS, 0, "[global]:\n[s]: <[s]> <k=v>\n(s,k,1,v)\n"},
        {"continuation line", "[s]\nk = 1\n  more\nz=2", WRONG_SYNTAX, 3, "[global]:\n[s]: <[s]> <k = 1>\n(s,k,1,1)\n"},
        {"header without ]", "a=1\n[s\nb=2", WRONG_SYNTAX, 2, "[global]: <a=1>\n(global,a,0,1)\n"},
        {"text after ] that is no comment", "[s] x", WRONG_SYNTAX, 1, "[global]:\n"},
        {"repeated section", "[s]\n[t]\n [s] ", WRONG_SYNTAX, 3, "[global]:\n[s]: <[s]>\n[t]: <[t]>\n"},
        {"[global] after another header", "[a]\n[global]", WRONG_SYNTAX, 2, "[a]: <[a]>\n[global]:\n"},
        {"[global] twice", "[global]\n[ global ]", WRONG_SYNTAX, 2, "[global]: <[global]>\n"},
        {"error line counts from 1, mark aside", "\xEF\xBB\xBF; c\n\n [x\n", WRONG_SYNTAX, 3, "[global]: <; c> <>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const iniTest::ScratchFolder folder;
        const std::string name = folder.file("case.ini");
        iniTest::writeBytes(name, c.file);
        IniParser ini(IniDialect::Common);
        // This value must be gone from every expected document, including those of refused files:
        // load starts from an empty document even when it then fails.
        ini.setValue("earlier", "content", "is replaced");
        EXPECT_EQ(ini.load(name), c.result);
        EXPECT_EQ(ini.errorLine(), c.errorLine);
        EXPECT_EQ(iniTest::dump(ini), c.document);
        // A refused file leaves only part of its lines in the document, so there is no whole text
        // to compare a save with.
        if (c.result != SUCCESS) continue;
        // Saving ends lines with CR LF on Windows and with LF elsewhere, so the expected text is
        // brought into the platform's form first.
        EXPECT_EQ(saveText(folder, ini), iniTest::platformText(c.saved != nullptr ? c.saved : c.file));
    }
}

// Each file, the values set, and what the document then saves as.
TEST(IniCommon, SavingChangedDocuments) {
    using Set = std::array<const char*, 3>;
    // The sets are applied in order, which matters where they add sections or keys, since new ones
    // are placed by order of adding.
    struct Case {
        const char* name;
        std::string file;
        std::vector<Set> sets;
        std::string saved;
    };
    // A text that ends in a line feed has an empty last line. A new key goes in front of it, so
    // "[s]\na = 1\n" still ends in a line feed afterwards, while a new section goes behind it and
    // leaves an empty line between the two. In the last case the value "1\r" is saved as
    // "1\r\r\n": reading takes one carriage return as part of the line end, and the other stays in
    // the value.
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
        {"a new key goes before the trailing empty line", "[s]\na = 1\n", {{"s", "b", "2"}}, "[s]\na = 1\nb = 2\n"},
        {"a line of blanks is not an empty line", "[s]\na = 1\n  ", {{"s", "b", "2"}}, "[s]\na = 1\n  \nb = 2"},
        {"sections keep the file's order, new ones follow in order of adding",
         "[b]\nx=1\n[a]\ny=2",
         {{"c", "k", "v"}, {"a0", "k", "v"}, {"b", "z", "3"}},
         "[b]\nx=1\nz = 3\n[a]\ny=2\n[c]\nk = v\n[a0]\nk = v"},
        {"a new section after an empty last line", "[a]\ny=2\n", {{"c", "k", "v"}}, "[a]\ny=2\n\n[c]\nk = v"},
        {"an explicit [global] stays in its place",
         "[global]\ntimeout = 60\n[x]\n",
         {{"global", "timeout", "30"}, {"global", "retries", "3"}},
         "[global]\ntimeout = 30\nretries = 3\n[x]\n"},
        {"a value may end in a carriage return", "[b]\nx=1\n[a]\nk=v", {{"b", "x", "1\r"}}, "[b]\nx=1\r\r\n[a]\nk=v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const iniTest::ScratchFolder folder;
        // Each case loads into its own folder and document, so no earlier case can leave keys or
        // files behind.
        IniParser ini = iniTest::loadText(folder, c.file, IniDialect::Common);
        for (const auto& [section, key, value] : c.sets)
            ini.setValue(section, key, value);
        const std::string saved = saveText(folder, ini);
        EXPECT_EQ(saved, iniTest::platformText(c.saved));
        // What was set reads back from the saved file.
        IniParser back = iniTest::loadText(folder, saved, IniDialect::Common);
        // All values are checked after all sets were made, so a case must not set one key twice
        // with different values: the first of them would no longer be there.
        for (const auto& [section, key, value] : c.sets) {
            std::string read;
            EXPECT_EQ(back.getValue(section, key, read), SUCCESS);
            EXPECT_EQ(read, value);
        }
    }
}

// Lines of global have no header here, so they can only stand above the first header of the file.
// That is why global comes first although it was added last.
TEST(IniCommon, NewDocumentsSaveInTheOrderOfAdding) {
    const iniTest::ScratchFolder folder;
    IniParser ini(IniDialect::Common);
    ini.setValue("zeta", "k", "1");
    ini.setValue("alpha", "k", "2");
    ini.setValue("global", "top", "3");
    EXPECT_EQ(ini.getSections(), (Lines{"global", "zeta", "alpha"}));
    EXPECT_EQ(saveText(folder, ini), iniTest::platformText("top = 3\n[zeta]\nk = 1\n[alpha]\nk = 2"));
    // Removing a section also gives up its place: when zeta is added again it goes to the end,
    // behind alpha.
    EXPECT_EQ(ini.removeSection("zeta"), SUCCESS);
    ini.setValue("zeta", "k", "4");
    EXPECT_EQ(ini.getSections(), (Lines{"global", "alpha", "zeta"}));
}

TEST(IniCommon, RepeatedKeys) {
    const iniTest::ScratchFolder folder;
    IniParser ini = iniTest::loadText(folder, "[s]\na = 1\nb = 2\na = 3\n;end", IniDialect::Common);
    std::string value;
    EXPECT_EQ(ini.getValue("s", "a", value), SUCCESS);
    EXPECT_EQ(value, "3");
    EXPECT_EQ(ini.getKeys("s"), (Lines{"a", "b"}));
    // Removing takes the last entry and its line; the earlier one counts again.
    EXPECT_EQ(ini.removeValue("s", "a"), SUCCESS);
    // The save below also shows that only the line "a = 3" went; the comment after it keeps its
    // place.
    EXPECT_EQ(ini.getValue("s", "a", value), SUCCESS);
    EXPECT_EQ(value, "1");
    EXPECT_EQ(saveText(folder, ini), iniTest::platformText("[s]\na = 1\nb = 2\n;end"));
    // The second removal takes the one entry left, so now the key itself is gone from both
    // getValue and getKeys.
    EXPECT_EQ(ini.removeValue("s", "a"), SUCCESS);
    EXPECT_EQ(ini.getValue("s", "a", value), VALUE_NOT_FOUND);
    EXPECT_EQ(ini.getKeys("s"), (Lines{"b"}));
}

// Past the size where the index hashes, a repeated key must still be found at its last entry, also after the
// table was built from the entries, grown and rebuilt.
TEST(IniCommon, RepeatedKeysInALargeSection) {
    const iniTest::ScratchFolder folder;
    // With every third key repeated, the section holds more entries than keys: 10 keys give 14
    // entries, as key0, key3, key6 and key9 come twice, and 2000 keys give 2667. A count must be
    // at least 4, because key3 is used below.
    for (const int count : {10, 16, 17, 40, 2000}) {
        SCOPED_TRACE(count);
        std::string text = "[s]\n";
        Lines keys;
        for (int i = 0; i < count; ++i) {
            keys.push_back("key" + std::to_string(i));
            text += keys.back() + " = first\n";
        }
        // The second values follow after all the first ones, so a repeated key's two entries lie
        // far apart and entry i of the section stays the first one of key i.
        for (int i = 0; i < count; i += 3)
            text += "key" + std::to_string(i) + " = second\n";
        IniParser ini = iniTest::loadText(folder, text, IniDialect::Common);
        // Repeats add no name and move none: the keys come in the order of their first lines.
        EXPECT_EQ(ini.getKeys("s"), keys);
        std::string value;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(ini.getValue("s", "key" + std::to_string(i), value), SUCCESS);
            ASSERT_EQ(value, i % 3 == 0 ? "second" : "first") << i;
        }
        // key0 has two entries, so one removal must uncover the first instead of making the key
        // unknown.
        ASSERT_EQ(ini.removeValue("s", "key0"), SUCCESS);
        ASSERT_EQ(ini.getValue("s", "key0", value), SUCCESS);
        EXPECT_EQ(value, "first");
        // Setting a repeated key changes its last entry. The check of entry 3 shows that the first
        // line of key3 was not touched; removing the second key0 did not shift it, as that entry
        // lay behind all first ones.
        ini.setValue("s", "key3", "third");
        ASSERT_EQ(ini.getValue("s", "key3", value), SUCCESS);
        EXPECT_EQ(value, "third");
        EXPECT_EQ(ini.entries().at("s")[3].value, "first");
    }
}

TEST(IniCommon, CopiesAndMovesCarryTheDialectAndTheErrorLine) {
    const iniTest::ScratchFolder folder;
    // The second line lacks its ], so loading stops there and gives an error line other than 0 for
    // the copies and moves to carry.
    iniTest::writeBytes(folder.file("broken.ini"), "# ok\n[s\n");
    IniParser common(IniDialect::Common);
    EXPECT_EQ(common.dialect(), IniDialect::Common);
    EXPECT_EQ(IniParser().dialect(), IniDialect::Exact);
    EXPECT_EQ(common.load(folder.file("broken.ini")), WRONG_SYNTAX);
    EXPECT_EQ(common.errorLine(), 2u);

    IniParser copy(common);
    EXPECT_EQ(copy.dialect(), IniDialect::Common);
    EXPECT_EQ(copy.errorLine(), 2u);
    // This one starts as Exact, so the checks can only hold if assignment takes over the dialect
    // along with the content.
    IniParser assigned;
    assigned = common;
    EXPECT_EQ(assigned.dialect(), IniDialect::Common);
    EXPECT_EQ(assigned.errorLine(), 2u);
    IniParser moved(std::move(copy));
    EXPECT_EQ(moved.dialect(), IniDialect::Common);
    EXPECT_EQ(moved.errorLine(), 2u);
    // The moved-from object is read on purpose: it keeps its dialect, so it can go on being used
    // as a Common document, but its error line is back to 0.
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
    // The fixed start value makes every run go through the same sequence of numbers, so a failing
    // round can be repeated.
    std::uint32_t state = 2024;
    // Gives a number from 0 to bound - 1; bound must not be 0. The unsigned product wraps at 32
    // bits as intended, and the shift drops the low bits, which repeat after few steps in such a
    // generator.
    auto next = [&state](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    // Gives 0 to maxLength bytes, each picked from bytes on its own, so one byte can come several
    // times.
    auto text = [&next](const char* bytes, std::size_t maxLength) {
        std::string out;
        const std::size_t count = std::char_traits<char>::length(bytes);
        for (std::size_t i = next(static_cast<std::uint32_t>(maxLength + 1)); i > 0; --i)
            out += bytes[next(static_cast<std::uint32_t>(count))];
        return out;
    };
    // The last two bytes form one UTF-8 letter but are picked singly, so broken sequences turn up
    // as well and must survive a save unchanged.
    const char* anyBytes = "ab =:;#[] \t\r\xC3\xA9";
    const iniTest::ScratchFolder folder;
    const std::string name = folder.file("in.ini");
    int loaded = 0;
    for (int round = 0; round < 150; ++round) {
        std::string file;
        for (std::uint32_t l = next(12); l > 0; --l) {
            std::string line;
            // Half of the draws, 3 to 5, give a line with a separator, so that most files have
            // keys to change. The free text of case 2 is where lines of unforeseen form come from.
            switch (next(6)) {
            case 0: line = text(" \t", 2) + (next(2) ? ";" : "#") + text(anyBytes, 8); break;
            case 1: line = text(" \t", 2) + "[" + text(anyBytes, 6) + "]" + text(" \t", 2); break;
            case 2: line = text(anyBytes, 10); break;
            default: line = text(" \tab", 3) + (next(2) ? "=" : ":") + text(anyBytes, 10); break;
            }
            // A carriage return before the line feed would be read as half of a CR LF line end.
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            file += line + "\n";
        }
        // Every line was added with a line feed, so this drops just that one and tries files with
        // and without an end to their last line.
        if (next(2) == 0 && !file.empty()) file.pop_back();
        SCOPED_TRACE("round " + std::to_string(round) + ": " + file);
        iniTest::writeBytes(name, file);
        IniParser ini(IniDialect::Common);
        const LumoError result = ini.load(name);
        if (result != SUCCESS) {
            ASSERT_EQ(result, WRONG_SYNTAX);
            // The lines held by all sections together are the ones read before the refusal. With
            // "a=1\n[s\nb=2" one line is kept and the error line is 2.
            std::size_t kept = 0;
            for (const auto& [section, lines] : ini.lines())
                kept += lines.size();
            ASSERT_EQ(ini.errorLine(), kept + 1);
            continue;
        }
        ++loaded;
        ASSERT_EQ(ini.errorLine(), 0u);
        const std::string saved = saveText(folder, ini);
        ASSERT_EQ(saved, iniTest::platformText(file));

        std::vector<std::pair<std::string, std::string>> keys;
        for (const auto& section : ini.getSections())
            for (const auto& key : ini.getKeys(section))
                keys.emplace_back(section, key);
        // Files of comments and headers alone have no value to change; they still count as loaded.
        // This also keeps the bound of the next draw above 0.
        if (keys.empty()) continue;
        const auto& [section, key] = keys[next(static_cast<std::uint32_t>(keys.size()))];
        std::string before;
        ASSERT_EQ(ini.getValue(section, key, before), SUCCESS);
        // The v and w at the ends keep blanks inside the value, where reading does not strip them.
        // Neither letter occurs in the generated files, so the new value differs from the old one
        // and the line is sure to change.
        const std::string value = "v" + text("ab =:;#[]\t", 6) + "w";
        ini.setValue(section, key, value);
        const std::string changed = saveText(folder, ini);
        // Both texts are walked line by line in step. Replacing a value neither adds nor removes a
        // line, so lines with the same number belong together.
        std::size_t differing = 0;
        std::istringstream oldLines(saved);
        std::istringstream newLines(changed);
        for (std::string a, b; std::getline(oldLines, a) && std::getline(newLines, b);)
            differing += a != b;
        EXPECT_EQ(differing, 1u);
        IniParser back = iniTest::loadText(folder, changed, IniDialect::Common);
        std::string read;
        EXPECT_EQ(back.getValue(section, key, read), SUCCESS);
        EXPECT_EQ(read, value);
        // lines() is keyed by section, so this compares the number of sections: a value with
        // brackets, such as "v[a]w", must not turn into a header when read back.
        EXPECT_EQ(back.lines().size(), ini.lines().size());
    }
    // The generator must give a good share of loadable files, or the round trip would go untested.
    EXPECT_GT(loaded, 60);
}
