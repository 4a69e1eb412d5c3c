// SPDX-License-Identifier: MIT
// Saving: section order, the last line break, round trips (golden files), new documents and failed saves.
#include <lumoUtils/iniParser.hpp>

#include "iniTestFiles.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

using lumoUtils::FILE_NOT_FOUND;
using lumoUtils::SUCCESS;
using lumoUtils::iniParser::IniParser;

namespace {

// Drives IniParser through real files: a document is loaded or built in memory, saved into a
// scratch folder, and the raw bytes on disk are compared with the expected text. Expected text
// passes through iniTest::platformText before it is compared with saved output. Tests that inspect
// the folder listing also catch stray files that a save leaves behind. Each test makes its own
// folder and parsers, so the tests share only the constant folder name here and can run in any
// order.
const std::string dataFolder = LUMO_INI_TEST_DATA;

// Gives the bytes as stored, so a caller comparing them with saved output has to apply
// platformText first.
std::string data(const std::string& name) {
    return iniTest::readBytes(dataFolder + "/" + name);
}

} // namespace

// Each <case>.ini is loaded and saved; the result must be <case>.expected.ini, or the input itself when there is none.
TEST(IniSave, GoldenRoundTrips) {
    const char* cases[] = {"worked-example", "sorted",    "sorted-no-final-break", "unsorted",      "bom",
                           "crlf",           "odd-lines", "cr-line-end",           "cr-before-crlf"};
    for (const std::string name : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(dataFolder + "/" + name + ".ini"));
        std::string expected = std::filesystem::exists(dataFolder + "/" + name + ".expected.ini")
                                   ? data(name + ".expected.ini")
                                   : data(name + ".ini");
        // A new folder for each case keeps the listing check at the end exact: only this case's
        // three outputs may be in it.
        const iniTest::ScratchFolder folder;
        IniParser ini;
        ASSERT_EQ(ini.load(dataFolder + "/" + name + ".ini"), SUCCESS);
        ASSERT_EQ(ini.save(folder.file("out.ini")), SUCCESS);
        EXPECT_EQ(iniTest::readBytes(folder.file("out.ini")), iniTest::platformText(expected));
        // Saving again, and loading and saving the result, changes nothing more.
        ASSERT_EQ(ini.save(folder.file("again.ini")), SUCCESS);
        EXPECT_EQ(iniTest::readBytes(folder.file("again.ini")), iniTest::readBytes(folder.file("out.ini")));
        // Equal bytes alone would not show that the text still means the same, so the parsed
        // entries are compared too.
        IniParser reloaded;
        ASSERT_EQ(reloaded.load(folder.file("out.ini")), SUCCESS);
        EXPECT_EQ(reloaded.entries(), ini.entries());
        ASSERT_EQ(reloaded.save(folder.file("third.ini")), SUCCESS);
        EXPECT_EQ(iniTest::readBytes(folder.file("third.ini")), iniTest::readBytes(folder.file("out.ini")));
        EXPECT_EQ(folder.listing(), "again.ini|out.ini|third.ini");
    }
}

TEST(IniSave, ChangedValueRewritesOnlyItsLine) {
    const iniTest::ScratchFolder folder;
    IniParser ini;
    ASSERT_EQ(ini.load(dataFolder + "/sorted.ini"), SUCCESS);
    // The key includes the blank before the equals sign, because blanks around it are kept as part
    // of key and value. The line "volume = 7" therefore holds key "volume " and value " 7", and
    // setting "11" must give "volume =11", without the blank that belonged to the old value.
    ini.setValue("Audio", "volume ", "11");
    ASSERT_EQ(ini.save(folder.file("out.ini")), SUCCESS);
    std::string expected = data("sorted.ini");
    const std::string before = "volume = 7";
    // If the data file lost this line, find would return npos and the replace below would throw;
    // the assertion stops with a clear failure instead.
    ASSERT_NE(expected.find(before), std::string::npos);
    expected.replace(expected.find(before), before.size(), "volume =11");
    EXPECT_EQ(iniTest::readBytes(folder.file("out.ini")), iniTest::platformText(expected));
}

TEST(IniSave, NewDocuments) {
    const iniTest::ScratchFolder folder;
    const std::string name = folder.file("out.ini");
    IniParser ini;
    // A document without entries still saves successfully and creates an empty file.
    ASSERT_EQ(ini.save(name), SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_EQ(iniTest::readBytes(name), "");

    ini.setValue("S", "k", "v");
    ASSERT_EQ(ini.save(name), SUCCESS);
    EXPECT_EQ(iniTest::readBytes(name), iniTest::platformText("[S]\nk=v"));

    // Section A is added after S but must be written before it, as sections go out in name order,
    // while k2 stays behind k within S. The last line gets no line break.
    ini.setValue("A", "first", "1");
    ini.setValue("S", "k2", "v2");
    ASSERT_EQ(ini.save(name), SUCCESS);
    EXPECT_EQ(iniTest::readBytes(name), iniTest::platformText("[A]\nfirst=1\n[S]\nk=v\nk2=v2"));
}

TEST(IniSave, FailuresLeaveEverythingAsItWas) {
    const iniTest::ScratchFolder folder;
    const std::string existing = folder.file("existing.ini");
    iniTest::writeBytes(existing, "old content");
    std::filesystem::create_directory(folder.file("folder.ini"));
    // A file inside the folder shows whether a failed save emptied or replaced the directory.
    iniTest::writeBytes(folder.file("folder.ini/inside"), "x");
    IniParser ini;
    ini.setValue("S", "k", "v");
    // Taken before the failing saves, to show at the end that they did not alter the document in
    // memory either.
    const std::string before = iniTest::dump(ini);
    const std::string listing = folder.listing();
    using namespace std::string_literals;
    // In order: a parent folder that does not exist, a directory, a path that runs through a
    // regular file, an empty name, and two names with a zero byte inside. The s suffix matters,
    // since a plain literal would be cut at the zero byte and the case would test an ordinary
    // name.
    for (const std::string& name :
         {folder.file("missing/out.ini"), folder.file("folder.ini"), folder.file("existing.ini/below"), std::string(),
          // A zero byte would cut the name short: existing.ini, or a new new.ini, would be written instead.
          folder.file("existing.ini") + "\0.bak"s, folder.file("new.ini") + "\0"s}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ini.save(name), FILE_NOT_FOUND);
        EXPECT_EQ(folder.listing(), listing);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("missing")));
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("folder.ini")));
    EXPECT_EQ(iniTest::readBytes(folder.file("folder.ini/inside")), "x");
    EXPECT_EQ(iniTest::readBytes(existing), "old content");
    EXPECT_EQ(iniTest::dump(ini), before);
}

// A read-only file refuses a plain open for writing, and so must save (POSIX root is tested in its own program).
TEST(IniSave, ReadOnlyFileIsNotReplaced) {
    const iniTest::ScratchFolder folder;
    const std::string name = folder.file("locked.ini");
    iniTest::writeBytes(name, "old");
    namespace fs = std::filesystem;
    fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Opening in append mode tests write access without truncating the file, so "old" is still
    // there for the later check.
    if (std::ofstream(name, std::ios::app).is_open()) GTEST_SKIP() << "this user writes read-only files";
    IniParser ini;
    ini.setValue("S", "k", "v");
    EXPECT_EQ(ini.save(name), FILE_NOT_FOUND);
    EXPECT_EQ(iniTest::readBytes(name), "old");
    EXPECT_EQ(folder.listing(), "locked.ini");
    // Write access is given back because some systems refuse to delete a read-only file.
    fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
}

// Random well-formed files with sections in name order: loading and saving must give back the same bytes, and a
// second document built from the entries alone must agree on every value.
TEST(IniSave, RandomSortedFilesRoundTrip) {
    // The fixed seed gives the same files on every run, so a failing round can be repeated.
    std::uint32_t state = 12345;
    // Returns 0 to bound - 1; bound must not be zero. The state wraps modulo 2^32, and the low 8
    // bits are dropped because they repeat after short periods in such a generator. The first call
    // turns 12345 into 87628868, shifted to 342300, so next(5) gives 0 and round 0 has no named
    // sections.
    auto next = [&state](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    // Yields 0 to maxLength bytes, drawn mostly from characters that matter to the syntax. There
    // is no line feed among them, so a text never splits a line, and the - 1 leaves out the
    // literal's closing zero.
    auto text = [&next](std::size_t maxLength) {
        static const char bytes[] = "ab =;[]\r\t\x01\xC3\xA9";
        std::string out;
        for (std::size_t i = next(static_cast<std::uint32_t>(maxLength + 1)); i > 0; --i)
            out += bytes[next(sizeof bytes - 1)];
        return out;
    };
    const iniTest::ScratchFolder folder;
    for (int round = 0; round < 200; ++round) {
        std::string file;
        std::set<std::string> sections;
        for (std::uint32_t s = next(5); s > 0; --s) {
            const std::string name = text(6);
            if (name != "global") sections.insert(name);
        }
        // Keys of "global" stand before the first header, so it comes first and gets no header
        // line below. The set supplies the other names sorted and without duplicates, which the
        // byte-for-byte comparison relies on.
        std::vector<std::string> order{"global"};
        order.insert(order.end(), sections.begin(), sections.end());
        for (const auto& section : order) {
            if (section != "global") file += "[" + section + "]\n";
            std::set<std::string> keys;
            for (std::uint32_t l = next(8); l > 0; --l) {
                switch (next(4)) {
                // Either an empty line or a lone "x", which has no equals sign and must survive
                // the round trip unchanged.
                case 0: file += std::string(next(2), 'x') + "\n"; break;
                case 1: {
                    // A carriage return at the end of a line is taken for half of a CR LF line end.
                    std::string comment = ";" + text(10);
                    // Needs no check for an empty string, since the leading semicolon always stops
                    // the loop.
                    while (comment.back() == '\r')
                        comment.pop_back();
                    file += comment + "\n";
                    break;
                }
                default: {
                    std::string key = text(5);
                    // An equals sign in the key would end it early: "a=b" would be read back as
                    // key "a", so it becomes "ab" here.
                    key.erase(std::remove(key.begin(), key.end(), '='), key.end());
                    key.erase(std::remove(key.begin(), key.end(), '\r'), key.end());
                    // Keys that are empty, look like a comment or header, or repeat within the
                    // section are replaced. The insert runs last, so only usable keys are
                    // recorded. The substitute is unique, because l differs for each line and text
                    // never produces a "k".
                    if (key.empty() || key[0] == ';' || key[0] == '[' || !keys.insert(key).second)
                        key = "k" + std::to_string(l);
                    keys.insert(key);
                    std::string value = text(12);
                    // Unlike the comment above, a value may consist only of carriage returns, so
                    // the loop must check for empty.
                    while (!value.empty() && value.back() == '\r')
                        value.pop_back();
                    file += key + "=" + value + "\n";
                }
                }
            }
        }
        // About half the files lose their final line break, so both endings are covered.
        if (next(2) == 0 && !file.empty()) file.pop_back();
        SCOPED_TRACE("round " + std::to_string(round) + ": " + file);
        iniTest::writeBytes(folder.file("in.ini"), file);
        IniParser ini;
        ASSERT_EQ(ini.load(folder.file("in.ini")), SUCCESS);
        ASSERT_EQ(ini.save(folder.file("out.ini")), SUCCESS);
        ASSERT_EQ(iniTest::readBytes(folder.file("out.ini")), iniTest::platformText(file));

        // Holds only the entries, without comments, blank lines or original layout.
        IniParser rebuilt;
        for (const auto& section : ini.getSections())
            for (const auto& key : ini.getKeys(section)) {
                std::string value;
                ASSERT_EQ(ini.getValue(section, key, value), SUCCESS);
                rebuilt.setValue(section, key, value);
            }
        // Walks the rebuilt document and asks the loaded one, so an entry that setValue stored
        // under another key or with another value fails here.
        for (const auto& [section, entries] : rebuilt.entries())
            for (const auto& entry : entries) {
                std::string value;
                ASSERT_EQ(ini.getValue(section, entry.key, value), SUCCESS);
                EXPECT_EQ(value, entry.value);
            }
    }
}
