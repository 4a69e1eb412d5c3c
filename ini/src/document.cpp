// SPDX-License-Identifier: MIT
// The document's operations: finding, setting and removing values, listing keys and the sections' saving order.
#include "document.hpp"

#include <algorithm>
#include <utility>

namespace lumoUtils::iniParser::detail {
namespace {

using Lines = std::vector<std::string>;
using Entries = std::vector<IniParser::Entry>;

} // namespace

const IniParser::Entry* Document::find(const std::string& section, const std::string& key) const {
    const auto found = entries.find(section);
    if (found == entries.end()) return nullptr;
    const std::size_t position = indexes.find(section)->second.find(found->second, key);
    return position == KeyIndex::notFound ? nullptr : &found->second[position];
}

void Document::setValue(const std::string& section, const std::string& key, const std::string& value) {
    auto sectionLines = lines.find(section);
    if (sectionLines == lines.end()) {
        Lines created;
        // "global" is the headerless top of the file; a header naming it would not load again.
        if (section != globalSection) created.push_back("[" + section + "]");
        const std::uint64_t line = created.size();
        created.emplace_back();
        Entries& sectionEntries = entries[section];
        sectionEntries.push_back(IniParser::Entry{section, key, line, value});
        lines.emplace(section, std::move(created));
        KeyIndex& index = indexes[section];
        index.appended(sectionEntries, index.hashOf(key));
        if (dialect == IniDialect::Common && section != globalSection) order.push_back(section);
        return;
    }
    Entries& sectionEntries = entries[section];
    KeyIndex& index = indexes[section];
    const std::size_t hash = index.hashOf(key);
    const std::size_t position = index.find(sectionEntries, key, hash);
    if (position != KeyIndex::notFound) {
        sectionEntries[position].value = value;
        return;
    }
    Lines& current = sectionLines->second;
    const std::size_t n = current.size();
    // A blank line at the end of the section stays there: the new key takes its place and it moves down.
    const bool trailingBlank =
        n > 0 && current.back().empty() && (sectionEntries.empty() || sectionEntries.back().line != n - 1);
    current.reserve(n + 1);
    sectionEntries.push_back(IniParser::Entry{section, key, trailingBlank ? n - 1 : n, value});
    current.emplace_back();
    index.appended(sectionEntries, hash);
}

bool Document::removeValue(const std::string& section, const std::string& key) {
    const auto found = entries.find(section);
    if (found == entries.end()) return false;
    Entries& sectionEntries = found->second;
    const auto index = indexes.find(section);
    const std::size_t position = index->second.find(sectionEntries, key);
    if (position == KeyIndex::notFound) return false;
    Lines& sectionLines = lines.find(section)->second;
    sectionLines.erase(sectionLines.begin() + static_cast<std::ptrdiff_t>(sectionEntries[position].line));
    sectionEntries.erase(sectionEntries.begin() + static_cast<std::ptrdiff_t>(position));
    for (std::size_t i = position; i < sectionEntries.size(); ++i)
        --sectionEntries[i].line;
    if (sectionEntries.empty()) {
        entries.erase(found);
        indexes.erase(index);
    } else {
        index->second.rebuild(sectionEntries);
    }
    return true;
}

bool Document::removeSection(const std::string& section) {
    if (lines.erase(section) == 0) return false;
    entries.erase(section);
    indexes.erase(section);
    // A linear search, but only for a removal; loading and saving need the order far more often.
    const auto named = std::find(order.begin(), order.end(), section);
    if (named != order.end()) order.erase(named);
    return true;
}

std::vector<std::string> Document::keys(const std::string& section) const {
    std::vector<std::string> names;
    const auto found = entries.find(section);
    if (found == entries.end()) return names;
    const Entries& sectionEntries = found->second;
    names.reserve(sectionEntries.size());
    if (dialect == IniDialect::Exact) {
        for (const IniParser::Entry& entry : sectionEntries)
            names.push_back(entry.key);
        return names;
    }
    // The index leads every key to its last entry, which thus names the key: the first entry that leads to a given
    // last entry is the key's first line.
    const KeyIndex& index = indexes.find(section)->second;
    std::vector<bool> listed(sectionEntries.size(), false);
    for (const IniParser::Entry& entry : sectionEntries) {
        const std::size_t last = index.find(sectionEntries, entry.key);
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
