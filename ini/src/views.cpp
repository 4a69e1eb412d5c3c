// SPDX-License-Identifier: MIT
// The read-only views of entries and lines: the document's own maps, or, while removed lines wait to be dropped,
// copies without them.
#include "document.hpp"

namespace lumoUtils::iniParser::detail {
namespace {

void buildViews(const Document& doc, Views& views) {
    for (const auto& [name, sectionLines] : doc.lines) {
        const SectionState& state = doc.states.find(name)->second;
        std::vector<std::uint64_t> newLine(sectionLines.size());
        std::vector<std::string>& keptLines = views.lines[name];
        keptLines.reserve(sectionLines.size() - state.removedLines);
        for (std::size_t j = 0; j < sectionLines.size(); ++j) {
            // The number of lines kept so far is the new index of line j. For a removed line the
            // number goes unused, since entries on such lines are skipped below.
            newLine[j] = keptLines.size();
            if (!state.isRemoved(j)) keptLines.push_back(sectionLines[j]);
        }
        const auto entries = doc.entries.find(name);
        if (entries == doc.entries.end()) continue;
        std::vector<IniParser::Entry> kept;
        for (const IniParser::Entry& entry : entries->second) {
            if (state.isRemoved(entry.line)) continue;
            kept.push_back(entry);
            kept.back().line = newLine[entry.line];
        }
        // A section left without entries gets no key in the entries view, though its lines stay
        // listed in the lines view.
        if (!kept.empty()) views.entries.emplace(name, std::move(kept));
    }
    views.valid = true;
}

} // namespace

const IniParser::EntryMap& Document::entriesView() const {
    if (removedLines == 0) return entries;
    // Const readers may arrive together: the first builds both views under the lock, the later
    // ones find them valid.
    const std::lock_guard<std::mutex> guard(views.lock);
    if (!views.valid) buildViews(*this, views);
    return views.entries;
}

const IniParser::LineMap& Document::linesView() const {
    if (removedLines == 0) return lines;
    const std::lock_guard<std::mutex> guard(views.lock);
    if (!views.valid) buildViews(*this, views);
    return views.lines;
}

} // namespace lumoUtils::iniParser::detail
