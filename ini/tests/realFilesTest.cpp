// SPDX-License-Identifier: MIT
// Files written after the INI-style formats people have, in the Common dialect: they load, save back unchanged, take
// one change as one changed line, and read as Python's configparser reads them (values of continuation lines
// joined with line feeds, repeated sections merged, as configparser with strict=False gives them).
#include <lumoUtils/iniParser.hpp>

#include "iniTestFiles.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <utility>

using lumoUtils::SUCCESS;
using lumoUtils::iniParser::IniDialect;
using lumoUtils::iniParser::IniParser;

namespace {

// Three tests run over one table of sample files. The first holds the table to the folder's
// contents, so a sample cannot be left out of the other two. The second loads a file, saves it
// untouched and compares bytes, then sets one value in the same parser, saves again and compares
// line by line. The third turns the parser's values and a Python script's dump into the same map
// type and compares the maps.
const std::string realFolder = std::string(LUMO_INI_TEST_DATA) + "/real";

// Every file of the folder, with one value to change and the line that the change must give.
struct RealFile {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    // The whole line without its line end. Indentation and the space around the equals sign are
    // expected to stay as in the file, since only the value may change.
    const char* changedLine;
};

const RealFile realFiles[] = {
    {"php.ini", "PHP", "memory_limit", "256M", "memory_limit = 256M"},
    {"my.cnf", "mysqld", "key_buffer_size", "32M", "key_buffer_size\t\t= 32M"},
    {"smb.conf", "global", "workgroup", "HOME", "   workgroup = HOME"},
    {"backup.service", "Service", "ExecStart", "/usr/bin/backup --dry-run", "ExecStart=/usr/bin/backup --dry-run"},
    {"journald.conf", "Journal", "SystemMaxUse", "1G", "SystemMaxUse=1G"},
    {"browser.desktop", "Desktop Action new-window", "Name", "Open a New Window", "Name=Open a New Window"},
    {"pip.conf", "global", "timeout", "30", "timeout = 30"},
    {"gitconfig", "remote \"origin\"", "url", "git@host:team/other.git", "\turl = git@host:team/other.git"},
    {"tox.ini", "testenv", "commands", "pytest -x {posargs}", "commands = pytest -x {posargs}"},
    {"setup.cfg", "options", "python_requires", ">=3.10", "python_requires = >=3.10"},
    // A value of continuation lines: only the changed continuation line changes.
    {"tox-deps.ini", "testenv", "commands", "\npytest -x {posargs}", "    pytest -x {posargs}"},
    // A section whose header repeats: its later key stays in the later part.
    {"gitconfig-repeated", "remote \"origin\"", "pushurl", "git@host:team/other.git",
     "\tpushurl = git@host:team/other.git"},
};

// Cuts at each line feed and adds the rest as a last element, so "a\nb\n" gives "a", "b" and "". A
// lost or added final line break therefore shows as a different line count.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

using Values = std::map<std::pair<std::string, std::string>, std::string>;

Values valuesOf(const IniParser& ini) {
    Values values;
    for (const auto& section : ini.getSections())
        for (const auto& key : ini.getKeys(section)) {
            std::string value;
            // EXPECT, since ASSERT needs a function that returns void; a failed read is reported
            // and the loop goes on.
            EXPECT_EQ(ini.getValue(section, key, value), SUCCESS);
            values[{section, key}] = value;
        }
    return values;
}

// Records of section, key and value separated by 0x1F and ended by 0x1E, as configparserDump.py writes them.
Values parseDump(const std::string& dump) {
    Values values;
    std::size_t start = 0;
    for (std::size_t end; (end = dump.find('\x1e', start)) != std::string::npos; start = end + 1) {
        const std::string record = dump.substr(start, end - start);
        const auto first = record.find('\x1f');
        const auto second = record.find('\x1f', first + 1);
        // For S, 0x1F, k, 0x1F, v the separators are at 1 and 3: the section is one character from
        // 0, the key 3 - 1 - 1 = 1 character from 2, the value all from 4. A further 0x1F would
        // stay in the value.
        values[{record.substr(0, first), record.substr(first + 1, second - first - 1)}] = record.substr(second + 1);
    }
    return values;
}

} // namespace

TEST(IniRealFiles, TheTableNamesEveryFileOfTheFolder) {
    std::set<std::string> inFolder;
    for (const auto& entry : std::filesystem::directory_iterator(realFolder))
        inFolder.insert(entry.path().filename().string());
    std::set<std::string> inTable;
    for (const auto& file : realFiles)
        inTable.insert(file.name);
    // Fails both for a file without a row and for a row without a file.
    EXPECT_EQ(inFolder, inTable);
}

TEST(IniRealFiles, LoadSaveUnchangedAndChangeOneValue) {
    for (const auto& file : realFiles) {
        SCOPED_TRACE(file.name);
        const std::string original = iniTest::readBytes(realFolder + "/" + file.name);
        IniParser ini(IniDialect::Common);
        ASSERT_EQ(ini.load(realFolder + "/" + file.name), SUCCESS) << "line " << ini.errorLine();

        const iniTest::ScratchFolder folder;
        const std::string out = folder.file("out.ini");
        ASSERT_EQ(ini.save(out), SUCCESS);
        EXPECT_EQ(iniTest::readBytes(out), original);

        std::string before;
        ASSERT_EQ(ini.getValue(file.section, file.key, before), SUCCESS);
        ASSERT_NE(before, file.value);
        ASSERT_EQ(ini.setValue(file.section, file.key, file.value), SUCCESS);
        ASSERT_EQ(ini.save(out), SUCCESS);
        const auto oldLines = splitLines(original);
        const auto newLines = splitLines(iniTest::readBytes(out));
        ASSERT_EQ(newLines.size(), oldLines.size());
        std::vector<std::string> changed;
        for (std::size_t i = 0; i < oldLines.size(); ++i)
            if (oldLines[i] != newLines[i]) changed.push_back(newLines[i]);
        EXPECT_EQ(changed, std::vector<std::string>{file.changedLine});
    }
}

TEST(IniRealFiles, ValuesAgreeWithPythonsConfigparser) {
    const std::string python = LUMO_PYTHON3;
    if (python.empty()) GTEST_SKIP() << LUMO_NO_PYTHON_REASON;
    for (const auto& file : realFiles) {
        SCOPED_TRACE(file.name);
        const std::string path = realFolder + "/" + file.name;
        const iniTest::ScratchFolder folder;
        const std::string dump = folder.file("configparser.txt");
        const std::string command =
            "\"" + python + "\" \"" + LUMO_CONFIGPARSER_DUMP + "\" \"" + path + "\" \"" + dump + "\"";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        IniParser ini(IniDialect::Common);
        ASSERT_EQ(ini.load(path), SUCCESS);
        const Values ours = valuesOf(ini);
        // Two empty maps would be equal, so an empty result has to fail on its own.
        EXPECT_FALSE(ours.empty());
        EXPECT_EQ(ours, parseDump(iniTest::readBytes(dump)));
    }
}
