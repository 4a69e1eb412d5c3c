// SPDX-License-Identifier: MIT
// Scratch folders and whole-file reads and writes for the INI tests.
#pragma once

#include <lumoUtils/iniParser.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace iniTest {

// Line end that save writes on this platform.
#ifdef _WIN32
inline const std::string platformLineEnd = "\r\n";
#else
inline const std::string platformLineEnd = "\n";
#endif

// A fresh folder of its own for each test, removed again afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() /
                ("lumo_ini_test_" + std::to_string(stamp) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Names of everything in the folder, sorted, joined with "|"; shows left-over temporary files.
    std::string listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const auto& name : names)
            joined += (joined.empty() ? "" : "|") + name;
        return joined;
    }

private:
    std::filesystem::path path_;
};

inline void writeBytes(const std::string& fileName, const std::string& bytes) {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readBytes(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text as save writes it on this platform, from a text with "\n" line ends. A "\r\n" stays: save writes it after
// a line whose text ends in a carriage return, on every platform.
inline std::string platformText(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += platformLineEnd;
        else
            out += text[i];
    }
    return out;
}

// One line per section: name, then its lines; then one line per entry. Compact enough for tables of cases.
inline std::string dump(const lumoUtils::iniParser::IniParser& ini) {
    std::ostringstream out;
    for (const auto& [name, lines] : ini.lines()) {
        out << "[" << name << "]:";
        for (const auto& line : lines)
            out << " <" << line << ">";
        out << "\n";
    }
    for (const auto& [name, entries] : ini.entries())
        for (const auto& entry : entries)
            out << "(" << entry.section << "," << entry.key << "," << entry.line << "," << entry.value << ")\n";
    return out.str();
}

// Writes `text` into a file in `folder` and loads it into a document of `dialect`; the load must succeed.
inline lumoUtils::iniParser::IniParser
loadText(const ScratchFolder& folder, const std::string& text,
         lumoUtils::iniParser::IniDialect dialect = lumoUtils::iniParser::IniDialect::Exact) {
    const std::string name = folder.file("input.ini");
    writeBytes(name, text);
    lumoUtils::iniParser::IniParser ini(dialect);
    EXPECT_EQ(ini.load(name), lumoUtils::SUCCESS) << text;
    return ini;
}

// Saves `ini` into a file in `folder` and returns the file's bytes; the save must succeed.
inline std::string saveText(const ScratchFolder& folder, const lumoUtils::iniParser::IniParser& ini) {
    const std::string name = folder.file("output.ini");
    EXPECT_EQ(ini.save(name), lumoUtils::SUCCESS);
    return readBytes(name);
}

} // namespace iniTest
