// SPDX-License-Identifier: MIT
// The document's operations: finding, setting and removing values, parsing a file's text and composing it again.
#include "document.hpp"

#include <cstring>

namespace lumoUtils::iniParser::detail {
namespace {

constexpr std::string_view byteOrderMarkBytes = "\xEF\xBB\xBF";

using Lines = std::vector<std::string>;
using Entries = std::vector<IniParser::Entry>;

// Calls out(piece) for every piece of the section's text, line ends included, in file order.
template <typename Out> void walkSection(const Lines& lines, const Entries* entries, Out&& out) {
    std::size_t next = 0;
    const std::size_t entryCount = entries == nullptr ? 0 : entries->size();
    for (std::size_t j = 0; j < lines.size(); ++j) {
        if (next < entryCount && (*entries)[next].line == j) {
            const IniParser::Entry& entry = (*entries)[next++];
            out(entry.key);
            out(std::string_view("="));
            out(entry.value);
        } else {
            out(lines[j]);
        }
        out(std::string_view("\n"));
    }
}

} // namespace

const IniParser::Entry* Document::find(const std::string& section, const std::string& key) const {
    const auto found = entries.find(section);
    if (found == entries.end()) return nullptr;
    const std::size_t position = indexes.find(section)->second.find(found->second, key);
    return position == KeyIndex::notFound ? nullptr : &found->second[position];
}

void Document::setValue(const std::string& section, const std::string& key, const std::string& value) {
    const std::size_t hash = KeyIndex::hashOf(key);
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
        indexes[section].appended(sectionEntries, hash);
        return;
    }
    Entries& sectionEntries = entries[section];
    KeyIndex& index = indexes[section];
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
    return true;
}

namespace {

// The bytes of one line and where the next one starts (nullptr after the last line).
struct LineSpan {
    std::string_view line;
    const char* next;
};

LineSpan lineAt(const char* begin, const char* end) {
    const auto* lineFeed = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
    if (lineFeed == nullptr) return {std::string_view(begin, static_cast<std::size_t>(end - begin)), nullptr};
    const char* lineEnd = lineFeed > begin && lineFeed[-1] == '\r' ? lineFeed - 1 : lineFeed;
    return {std::string_view(begin, static_cast<std::size_t>(lineEnd - begin)), lineFeed + 1};
}

struct SectionSize {
    std::size_t lines = 0;
    std::size_t keys = 0;
};

// A quick first pass that counts lines and key lines per section, so that the real pass allocates every list once
// instead of growing it; growing lists of strings costs as much as the parsing itself.
std::vector<SectionSize> countSections(std::string_view text) {
    std::vector<SectionSize> sizes(1);
    const char* const end = text.data() + text.size();
    for (const char* begin = text.data(); begin != nullptr;) {
        const LineSpan span = lineAt(begin, end);
        if (span.line.size() >= 2 && span.line[0] == '[') sizes.emplace_back();
        ++sizes.back().lines;
        if (span.line.size() >= 2 && span.line[0] != '[' && span.line[0] != ';') ++sizes.back().keys;
        begin = span.next;
    }
    return sizes;
}

} // namespace

LumoError Document::parse(std::string_view text) {
    if (text.substr(0, byteOrderMarkBytes.size()) == byteOrderMarkBytes) {
        byteOrderMark = true;
        text.remove_prefix(byteOrderMarkBytes.size());
    }
    const std::vector<SectionSize> sizes = countSections(text);
    auto sizeOf = sizes.begin();

    auto section = lines.try_emplace(std::string(globalSection)).first;
    Lines* sectionLines = &section->second;
    sectionLines->reserve(sizeOf->lines);
    Entries* sectionEntries = nullptr; // created with the section's first key
    KeyIndex* sectionIndex = nullptr;

    const char* const end = text.data() + text.size();
    for (const char* begin = text.data(); begin != nullptr;) {
        const LineSpan span = lineAt(begin, end);
        const std::string_view line = span.line;
        if (line.size() >= 2 && line[0] != ';') {
            if (line[0] == '[') {
                if (line.back() != ']') return WRONG_SYNTAX;
                const auto [opened, isNew] = lines.try_emplace(std::string(line.substr(1, line.size() - 2)));
                if (!isNew) return WRONG_SYNTAX;
                section = opened;
                sectionLines = &section->second;
                sectionLines->reserve((++sizeOf)->lines);
                sectionEntries = nullptr;
                sectionIndex = nullptr;
            } else {
                const auto* equals = static_cast<const char*>(std::memchr(line.data(), '=', line.size()));
                if (equals == nullptr) return WRONG_SYNTAX;
                const std::string_view key(line.data(), static_cast<std::size_t>(equals - line.data()));
                const std::string_view value(equals + 1, line.size() - key.size() - 1);
                if (sectionEntries == nullptr) {
                    sectionEntries = &entries[section->first];
                    sectionEntries->reserve(sizeOf->keys);
                    sectionIndex = &indexes[section->first];
                    sectionIndex->reserve(sizeOf->keys);
                }
                const std::size_t hash =
                    sectionIndex->wantsHash(sectionEntries->size() + 1) ? KeyIndex::hashOf(key) : 0;
                if (sectionIndex->find(*sectionEntries, key, hash) != KeyIndex::notFound) return WRONG_SYNTAX;
                sectionEntries->push_back(
                    IniParser::Entry{section->first, std::string(key), sectionLines->size(), std::string(value)});
                sectionIndex->appended(*sectionEntries, hash);
            }
        }
        sectionLines->emplace_back(line);
        begin = span.next;
    }
    return SUCCESS;
}

std::string Document::compose() const {
    std::vector<const IniParser::LineMap::value_type*> order;
    order.reserve(lines.size());
    const auto global = lines.find(std::string(globalSection));
    const IniParser::LineMap::value_type* globalNode = global == lines.end() ? nullptr : &*global;
    if (globalNode != nullptr) order.push_back(globalNode);
    for (const auto& section : lines)
        if (&section != globalNode) order.push_back(&section);

    auto entriesOf = [this](const std::string& name) -> const Entries* {
        const auto found = entries.find(name);
        return found == entries.end() ? nullptr : &found->second;
    };
    std::size_t size = byteOrderMark ? byteOrderMarkBytes.size() : 0;
    for (const auto* section : order)
        walkSection(section->second, entriesOf(section->first),
                    [&size](std::string_view piece) { size += piece.size(); });

    std::string text;
    text.reserve(size);
    if (byteOrderMark) text.append(byteOrderMarkBytes);
    for (const auto* section : order)
        walkSection(section->second, entriesOf(section->first),
                    [&text](std::string_view piece) { text.append(piece); });
    // The line break after the last line is the empty line that loading adds at the end of a file that ends with
    // one; without dropping it every load and save would grow the file by one line.
    if (text.size() > (byteOrderMark ? byteOrderMarkBytes.size() : 0)) text.pop_back();
    return text;
}

} // namespace lumoUtils::iniParser::detail
