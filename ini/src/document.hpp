// SPDX-License-Identifier: MIT
// The data behind an IniParser: lines, entries, the per-section key indexes and line marks, the layout of the
// sections in the file and the byte-order mark.
#pragma once

#include "keyIndex.hpp"

#include <lumoUtils/iniParser.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumoUtils::iniParser::detail {

constexpr std::string_view globalSection = "global";

// One byte per line. The low two bits are the line's end as read; the other bits mark what the line is.
namespace mark {
constexpr std::uint8_t lineFeed = 0;
constexpr std::uint8_t crLf = 1;
constexpr std::uint8_t noEnd = 2;     // the last line of a file without final line end, or a line added since
constexpr std::uint8_t endOfFile = 3; // the empty line loading adds after a final line end (or for an empty file)
constexpr std::uint8_t endBits = 3;
constexpr std::uint8_t continuation = 4; // continues the value of the key line above it (Common)
constexpr std::uint8_t removed = 8;      // removed, waiting to be dropped when the section is compacted
} // namespace mark

constexpr std::uint32_t noPrevious = UINT32_MAX;

// What a section holds beside its lines and entries.
struct SectionState {
    KeyIndex index;
    // One per line; in Exact only once a line was removed (until then every line is a plain one).
    std::vector<std::uint8_t> marks;
    // Common: for each entry, the position of the same key's entry before it, or noPrevious.
    std::vector<std::uint32_t> previous;
    // Common: where each stretch of the section after the first begins in its lines; a repeated header starts
    // another stretch.
    std::vector<std::size_t> laterStretches;
    std::size_t removedLines = 0;

    bool isRemoved(std::size_t line) const noexcept { return !marks.empty() && (marks[line] & mark::removed) != 0; }
    std::size_t stretchCount() const noexcept { return laterStretches.size() + 1; }
    std::size_t stretchBegin(std::size_t part) const noexcept { return part == 0 ? 0 : laterStretches[part - 1]; }
};

// One stretch of a section in the file: the section and which of its stretches.
struct Stretch {
    std::string section;
    std::size_t part;
};

// entries() and lines() without the removed lines, built when asked for while removed lines wait. Copies of a
// document start without it.
struct Views {
    Views() = default;
    Views(const Views&) noexcept {}
    Views& operator=(const Views&) noexcept {
        valid = false;
        return *this;
    }
    // After a change: the document owns itself then, so no lock is needed.
    void reset() {
        if (!valid) return;
        entries.clear();
        lines.clear();
        valid = false;
    }
    std::mutex lock;
    bool valid = false;
    IniParser::EntryMap entries;
    IniParser::LineMap lines;
};

struct Document {
    explicit Document(IniDialect dialectUsed) noexcept : dialect(dialectUsed) {}

    IniDialect dialect;
    IniParser::EntryMap entries;
    IniParser::LineMap lines;
    // One for every section in lines.
    std::map<std::string, SectionState> states;
    // Common only: the named sections in saving order (file order, then order of creation), each once.
    std::vector<std::string> order;
    // Common only: the stretches of all sections ("global" included) in file order.
    std::vector<Stretch> layout;
    bool byteOrderMark = false;
    // Common: the end of the file's last line (noEnd when it had none), and the end most of its lines had (noEnd
    // when there was no majority: the system's line end is used).
    std::uint8_t finalEnd = mark::noEnd;
    std::uint8_t usualEnd = mark::noEnd;
    std::size_t removedLines = 0; // over all sections
    mutable Views views;

    const IniParser::Entry* find(const std::string& section, const std::string& key) const;
    // Only for text that storable() accepts.
    void setValue(const std::string& section, const std::string& key, const std::string& value);
    bool removeValue(const std::string& section, const std::string& key);
    bool removeSection(const std::string& section);
    // The keys of a section in line order, a repeated key once.
    std::vector<std::string> keys(const std::string& section) const;
    // The sections in saving order: "global" first, then by name (Exact) or as in order (Common).
    std::vector<const IniParser::LineMap::value_type*> savingOrder() const;
    const IniParser::EntryMap& entriesView() const;
    const IniParser::LineMap& linesView() const;

    // Fills an empty document from the text of a file. On WRONG_SYNTAX the document holds what came before the
    // offending line, and errorLine is set to its 1-based number.
    LumoError parse(std::string_view text, std::uint64_t& errorLine);
    // The file's bytes: byte-order mark, then the sections in saving order. Exact ends every line but the last with
    // systemEnd ("\n" or "\r\n"); Common gives every line the end it was read with. A line whose text ends in a
    // carriage return gets CR LF, so that loading keeps that carriage return.
    std::string compose(std::string_view systemEnd) const;

private:
    void addSection(const std::string& section, const std::string& key, const std::string& value);
    void removeEntryLines(std::vector<std::string>& sectionLines, IniParser::Entry& entry, SectionState& state);
    void dropRemovedTail(std::vector<std::string>& sectionLines, IniParser::EntryMap::iterator sectionEntries,
                         SectionState& state);
    void compact(std::vector<std::string>& sectionLines, std::vector<IniParser::Entry>* sectionEntries,
                 SectionState& state);
};

// Whether setValue can store the text so that a save and a load give it back, by the rules of the dialect.
bool storable(IniDialect dialect, std::string_view section, std::string_view key, std::string_view value) noexcept;

} // namespace lumoUtils::iniParser::detail
