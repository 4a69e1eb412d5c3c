// SPDX-License-Identifier: MIT
// The document's operations: finding, setting and removing values, listing keys and the sections' saving order.
// A removal only marks the lines and entries that go; they are dropped at once from the end of a section, and
// otherwise when they make up most of the section, so that removing every key of a big section one by one costs
// about as much as loading it.
#include "document.hpp"

#include <algorithm>
#include <utility>

namespace lumoUtils::iniParser::detail {
namespace {

using Lines = std::vector<std::string>;
using Entries = std::vector<IniParser::Entry>;

// Removed lines wait until there are more than this many in a section.
constexpr std::size_t fewRemovedLines = 16;

} // namespace

const IniParser::Entry* Document::find(const std::string& section, const std::string& key) const {
    const auto found = entries.find(section);
    if (found == entries.end()) return nullptr;
    const std::size_t position = states.find(section)->second.index.find(found->second, key);
    return position == KeyIndex::notFound ? nullptr : &found->second[position];
}

void Document::addSection(const std::string& section, const std::string& key, const std::string& value) {
    Lines created;
    SectionState state;
    // "global" is the headerless top of the file; a header naming it would not load again in Exact.
    if (section != globalSection) created.push_back("[" + section + "]");
    const std::uint64_t line = created.size();
    created.emplace_back();
    if (dialect == IniDialect::Common) state.marks.assign(created.size(), mark::noEnd);
    Entries& sectionEntries = entries[section];
    sectionEntries.push_back(IniParser::Entry{section, key, line, value});
    lines.emplace(section, std::move(created));
    if (dialect == IniDialect::Common) state.previous.push_back(noPrevious);
    state.index.appended(sectionEntries, state.index.hashOf(key));
    states.emplace(section, std::move(state));
    if (dialect != IniDialect::Common) return;
    if (section == globalSection) {
        layout.insert(layout.begin(), Stretch{section, 0});
    } else {
        order.push_back(section);
        layout.push_back(Stretch{section, 0});
    }
}

void Document::setValue(const std::string& section, const std::string& key, const std::string& value) {
    views.reset();
    const auto sectionLines = lines.find(section);
    if (sectionLines == lines.end()) {
        addSection(section, key, value);
        return;
    }
    SectionState& state = states.find(section)->second;
    Entries& sectionEntries = entries[section];
    const std::size_t hash = state.index.hashOf(key);
    const std::size_t position = state.index.find(sectionEntries, key, hash);
    if (position != KeyIndex::notFound) {
        sectionEntries[position].value = value;
        return;
    }
    Lines& current = sectionLines->second;
    const std::size_t n = current.size();
    // A blank line at the end of the section stays there: the new key takes its place and it moves down. The
    // section's last line is never a removed one.
    const bool trailingBlank =
        n > 0 && current.back().empty() && (sectionEntries.empty() || sectionEntries.back().line != n - 1);
    sectionEntries.push_back(IniParser::Entry{section, key, trailingBlank ? n - 1 : n, value});
    current.emplace_back();
    if (dialect == IniDialect::Common || !state.marks.empty()) {
        state.marks.push_back(mark::noEnd);
        if (trailingBlank) std::swap(state.marks[n - 1], state.marks[n]);
    }
    if (dialect == IniDialect::Common) state.previous.push_back(noPrevious);
    state.index.appended(sectionEntries, hash);
}

void Document::removeEntryLines(Lines& sectionLines, IniParser::Entry& entry, SectionState& state) {
    // The texts go now; the lines themselves wait to be dropped.
    std::string().swap(entry.key);
    std::string().swap(entry.value);
    if (state.marks.empty()) state.marks.assign(sectionLines.size(), mark::lineFeed);
    std::size_t line = entry.line;
    std::size_t count = 0;
    do {
        std::string().swap(sectionLines[line]);
        state.marks[line] |= mark::removed;
        ++count;
        ++line;
    } while (line < state.marks.size() &&
             (state.marks[line] & (mark::continuation | mark::removed)) == mark::continuation);
    state.removedLines += count;
    removedLines += count;
}

void Document::dropRemovedTail(Lines& sectionLines, IniParser::EntryMap::iterator found, SectionState& state) {
    while (!sectionLines.empty() && state.isRemoved(sectionLines.size() - 1)) {
        sectionLines.pop_back();
        state.marks.pop_back();
        --state.removedLines;
        --removedLines;
    }
    Entries& sectionEntries = found->second;
    while (!sectionEntries.empty() && sectionEntries.back().line >= sectionLines.size()) {
        sectionEntries.pop_back();
        if (!state.previous.empty()) state.previous.pop_back();
    }
    if (sectionEntries.empty()) {
        entries.erase(found);
        state.index = KeyIndex();
    }
}

void Document::compact(Lines& sectionLines, Entries* sectionEntries, SectionState& state) {
    // One pass over lines, entries (which are in line order) and stretch starts (ascending) together.
    const std::size_t entryCount = sectionEntries == nullptr ? 0 : sectionEntries->size();
    std::vector<std::uint32_t> newPosition(entryCount, noPrevious);
    std::size_t p = 0;
    std::size_t nextEntry = 0;
    std::size_t stretch = 0;
    std::size_t kept = 0;
    for (std::size_t j = 0; j < sectionLines.size(); ++j) {
        while (stretch < state.laterStretches.size() && state.laterStretches[stretch] == j)
            state.laterStretches[stretch++] = kept;
        const bool removed = state.isRemoved(j);
        if (p < entryCount && (*sectionEntries)[p].line == j) {
            if (!removed) {
                IniParser::Entry& entry = (*sectionEntries)[p];
                entry.line = kept;
                newPosition[p] = static_cast<std::uint32_t>(nextEntry);
                // All entries of a key go together, so an entry that stays has its earlier ones too.
                if (!state.previous.empty())
                    state.previous[nextEntry] =
                        state.previous[p] == noPrevious ? noPrevious : newPosition[state.previous[p]];
                if (nextEntry != p) (*sectionEntries)[nextEntry] = std::move(entry);
                ++nextEntry;
            }
            ++p;
        }
        if (removed) continue;
        if (kept != j) {
            sectionLines[kept] = std::move(sectionLines[j]);
            state.marks[kept] = state.marks[j];
        }
        ++kept;
    }
    while (stretch < state.laterStretches.size())
        state.laterStretches[stretch++] = kept;
    sectionLines.resize(kept);
    state.marks.resize(kept);
    removedLines -= state.removedLines;
    state.removedLines = 0;
    if (sectionEntries == nullptr) return;
    sectionEntries->resize(nextEntry);
    if (!state.previous.empty()) state.previous.resize(nextEntry);
    state.index.moved(newPosition, nextEntry);
}

bool Document::removeValue(const std::string& section, const std::string& key) {
    const auto found = entries.find(section);
    if (found == entries.end()) return false;
    SectionState& state = states.find(section)->second;
    const std::size_t hash = state.index.hashOf(key);
    const std::size_t position = state.index.find(found->second, key, hash);
    if (position == KeyIndex::notFound) return false;
    views.reset();
    state.index.erase(found->second, position, hash);
    Lines& sectionLines = lines.find(section)->second;
    // Every line of the key goes, so that no earlier one counts again.
    for (std::size_t p = position; p != noPrevious;) {
        removeEntryLines(sectionLines, found->second[p], state);
        p = state.previous.empty() ? noPrevious : state.previous[p];
    }
    dropRemovedTail(sectionLines, found, state);
    // Dropping the removed lines once they are three quarters of the section moves at most one line that stays for
    // every three removed.
    if (state.removedLines > fewRemovedLines && state.removedLines * 4 > state.marks.size() * 3) {
        const auto left = entries.find(section);
        compact(sectionLines, left == entries.end() ? nullptr : &left->second, state);
    }
    return true;
}

bool Document::removeSection(const std::string& section) {
    if (lines.erase(section) == 0) return false;
    views.reset();
    entries.erase(section);
    const auto state = states.find(section);
    removedLines -= state->second.removedLines;
    states.erase(state);
    // Linear searches, but only for a removal; loading and saving need the order far more often.
    order.erase(std::remove(order.begin(), order.end(), section), order.end());
    layout.erase(std::remove_if(layout.begin(), layout.end(),
                                [&section](const Stretch& stretch) { return stretch.section == section; }),
                 layout.end());
    return true;
}

std::vector<std::string> Document::keys(const std::string& section) const {
    std::vector<std::string> names;
    const auto found = entries.find(section);
    if (found == entries.end()) return names;
    const Entries& sectionEntries = found->second;
    const SectionState& state = states.find(section)->second;
    names.reserve(sectionEntries.size());
    if (dialect == IniDialect::Exact) {
        for (const IniParser::Entry& entry : sectionEntries)
            if (!state.isRemoved(entry.line)) names.push_back(entry.key);
        return names;
    }
    // The index leads every key to its last entry, which thus names the key: the first entry that leads to a given
    // last entry is the key's first line.
    std::vector<bool> listed(sectionEntries.size(), false);
    for (const IniParser::Entry& entry : sectionEntries) {
        if (state.isRemoved(entry.line)) continue;
        const std::size_t last = state.index.find(sectionEntries, entry.key);
        if (listed[last]) continue;
        listed[last] = true;
        names.push_back(entry.key);
    }
    return names;
}

std::vector<const IniParser::LineMap::value_type*> Document::savingOrder() const {
    std::vector<const IniParser::LineMap::value_type*> sections;
    sections.reserve(lines.size());
    const auto global = lines.find(std::string(globalSection));
    const IniParser::LineMap::value_type* globalNode = global == lines.end() ? nullptr : &*global;
    if (globalNode != nullptr) sections.push_back(globalNode);
    if (dialect == IniDialect::Exact) {
        for (const auto& section : lines)
            if (&section != globalNode) sections.push_back(&section);
        return sections;
    }
    for (const auto& name : order)
        sections.push_back(&*lines.find(name));
    return sections;
}

} // namespace lumoUtils::iniParser::detail
