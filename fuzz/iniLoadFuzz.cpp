// SPDX-License-Identifier: MIT
// Fuzz target: load arbitrary bytes as an INI file, in each dialect. A file that loads must save, load again to
// the same sections, lines and entries, and save again to the same bytes. Saving without a change must give the
// file back: in Common byte for byte, in Exact (with the system's line ends) when the named sections stand in
// ascending order, the order Exact saves them in. In Common, setting a new key in a section (one with continuation
// lines or repeated headers too) and removing it again must give the file's bytes back as well.
#include "fuzzInput.hpp"
#include "scratchFiles.hpp"

#include <lumoUtils/iniParser.hpp>

#include <map>
#include <string>
#include <vector>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::WRONG_SYNTAX;
using lumoUtils::iniParser::IniDialect;
using lumoUtils::iniParser::IniParser;

const std::string byteOrderMark = "\xEF\xBB\xBF";

// Whether the file's section headers stand in strictly ascending byte order, which is the order save writes them
// in. Only called for files that loaded, so every line of two or more bytes starting with "[" is a header, once
// the carriage return before its line feed is dropped as loading does.
bool headersAscending(const std::string& file) {
    std::string text = file.compare(0, byteOrderMark.size(), byteOrderMark) == 0 ? file.substr(3) : file;
    std::string previous;
    bool first = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool lineFeed = end != std::string::npos;
        if (!lineFeed) end = text.size();
        std::string line = text.substr(start, end - start);
        if (lineFeed && !line.empty() && line.back() == '\r') line.pop_back(); // loading drops it
        if (line.size() >= 2 && line[0] == '[') {
            const std::string name = line.substr(1, line.size() - 2);
            if (!first && !(previous < name)) return false;
            previous = name;
            first = false;
        }
        start = end + 1;
    }
    return true;
}

void checkInvariants(const IniParser& document) {
    for (const auto& [section, entries] : document.entries()) {
        const auto lines = document.lines().find(section);
        fuzz::require(lines != document.lines().end(), "every section with entries has lines");
        std::map<std::string, std::string> lastValue; // a repeated key (Common) reads as its last entry
        for (std::size_t i = 0; i < entries.size(); ++i) {
            fuzz::require(entries[i].section == section, "an entry names the section it is stored under");
            fuzz::require(entries[i].line < lines->second.size(), "an entry's line exists");
            fuzz::require(i == 0 || entries[i].line > entries[i - 1].line, "entry lines are strictly increasing");
            lastValue[entries[i].key] = entries[i].value;
        }
        for (const auto& [key, expected] : lastValue) {
            std::string value;
            fuzz::require(document.getValue(section, key, value) == SUCCESS && value == expected,
                          "getValue finds every key's last entry");
        }
    }
}

// The line end save writes on this platform.
#ifdef _WIN32
const std::string platformLineEnd = "\r\n";
#else
const std::string platformLineEnd = "\n";
#endif

// The file as an unchanged save writes it: each line feed that ends a line becomes the platform's line end, but a
// carriage return before it is dropped by loading and comes back only when the line's text itself still ends in
// one (such a line always gets a carriage return and a line feed).
std::string withSavedLineEnds(const std::string& file) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string text = file.substr(start, end - start);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        out += text;
        out += !text.empty() && text.back() == '\r' ? "\r\n" : platformLineEnd;
    }
    return out + file.substr(start);
}

// A new key, with a continuation line, in every section in turn; the key and its lines go again when removed.
void checkSetAndRemove(IniParser& document, const std::string& bytes, const std::string& saved) {
    const std::string key = "fuzz-new-key";
    for (const std::string& section : document.getSections()) {
        // A name with a carriage return loads but is refused by setValue.
        if (document.getKeys(section).size() > 64 || section.find('\r') != std::string::npos) continue;
        std::string value;
        if (document.getValue(section, key, value) == SUCCESS) continue;
        fuzz::require(document.setValue(section, key, "1\n2") == SUCCESS, "a plain new key is stored");
        fuzz::require(document.save(saved) == SUCCESS, "a changed document saves");
        IniParser changed(IniDialect::Common);
        fuzz::require(changed.load(saved) == SUCCESS, "a changed document loads again");
        fuzz::require(changed.getValue(section, key, value) == SUCCESS && value == "1\n2", "the new key reads back");
        fuzz::require(document.removeValue(section, key) == SUCCESS, "the new key is removed");
        fuzz::require(document.save(saved) == SUCCESS && fuzz::readFile(saved) == bytes,
                      "setting a new key and removing it gives the file back");
    }
}

void checkLoad(const std::string& bytes, IniDialect dialect) {
    const std::string original = fuzz::scratchFile("load.ini");
    const std::string saved = fuzz::scratchFile("saved.ini");
    fuzz::writeFile(original, bytes);

    IniParser document(dialect);
    const auto loaded = document.load(original);
    fuzz::require(loaded == SUCCESS || loaded == WRONG_SYNTAX, "a readable file loads or is a syntax error");
    fuzz::require((loaded == WRONG_SYNTAX) == (document.errorLine() != 0), "errorLine names a line exactly on errors");
    checkInvariants(document);
    if (loaded != SUCCESS) return;

    fuzz::require(document.save(saved) == SUCCESS, "a loaded document saves");
    const std::string savedBytes = fuzz::readFile(saved);
    if (dialect == IniDialect::Common) {
        fuzz::require(savedBytes == bytes, "an unchanged Common document saves back the file's bytes");
    } else if (headersAscending(bytes)) {
        fuzz::require(savedBytes == withSavedLineEnds(bytes), "an unchanged document saves back the file's bytes");
    }

    IniParser again(dialect);
    fuzz::require(again.load(saved) == SUCCESS, "a saved document loads");
    fuzz::require(again.getSections() == document.getSections(), "a reload gives the same sections");
    fuzz::require(again.lines() == document.lines(), "a reload gives the same lines");
    fuzz::require(again.entries() == document.entries(), "a reload gives the same entries");
    fuzz::require(again.save(saved) == SUCCESS && fuzz::readFile(saved) == savedBytes,
                  "saving the reloaded document gives the same bytes");
    if (dialect == IniDialect::Common) checkSetAndRemove(document, bytes, saved);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    checkLoad(bytes, IniDialect::Exact);
    checkLoad(bytes, IniDialect::Common);
    return 0;
}
