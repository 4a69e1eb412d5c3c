// SPDX-License-Identifier: MIT
// Loading: a file's text split into lines and read by the rules of the document's dialect.
#include "commonLine.hpp"
#include "document.hpp"

#include <cstring>

namespace lumoUtils::iniParser::detail {
namespace {

constexpr std::string_view byteOrderMarkBytes = "\xEF\xBB\xBF";

using Lines = std::vector<std::string>;
using Entries = std::vector<IniParser::Entry>;
using common::Kind;

// The bytes of one line and where the next one starts (nullptr after the last line).
struct LineSpan {
    // A view into the file's text without its line end; it must be copied before that text goes
    // away.
    std::string_view line;
    const char* next;
};

// A text ending in a line feed yields one more, empty line: "a\n" is read as "a" and "". Since
// compose puts no line feed after the last line, this is what brings the final one back on saving.
LineSpan lineAt(const char* begin, const char* end) {
    const auto* lineFeed = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
    if (lineFeed == nullptr) return {std::string_view(begin, static_cast<std::size_t>(end - begin)), nullptr};
    // Drops one carriage return at most, so "a\r\r\n" leaves "a\r", and a carriage return with no
    // line feed after it stays in the line. The first test keeps an empty line from looking at the
    // byte before its own start.
    const char* lineEnd = lineFeed > begin && lineFeed[-1] == '\r' ? lineFeed - 1 : lineFeed;
    return {std::string_view(begin, static_cast<std::size_t>(lineEnd - begin)), lineFeed + 1};
}

// What a line is and, for a header, its name or, for a key line, its key and value.
struct ReadLine {
    Kind kind;
    std::string_view name;
    std::string_view value;
};

// Nothing is trimmed in this dialect: " a = b" has the key " a " and the value " b". roughKind
// looks only at the length and the first byte, so a line it calls Header or Key can still turn out
// Broken in read.
struct ExactRules {
    static constexpr bool repeatedKeys = false;
    static constexpr bool globalHeader = false;

    static Kind roughKind(std::string_view line) noexcept {
        if (line.size() < 2 || line[0] == ';') return Kind::Plain;
        return line[0] == '[' ? Kind::Header : Kind::Key;
    }

    static ReadLine read(std::string_view line) noexcept {
        const Kind kind = roughKind(line);
        if (kind == Kind::Plain) return {kind, {}, {}};
        if (kind == Kind::Header) {
            if (line.back() != ']') return {Kind::Broken, {}, {}};
            // roughKind lets only lines of two bytes or more get here, so the subtraction cannot
            // wrap; "[]" gives an empty name.
            return {kind, line.substr(1, line.size() - 2), {}};
        }
        // The first equals sign ends the key and later ones belong to the value: "a=b=c" is key
        // "a" with value "b=c".
        const auto* equals = static_cast<const char*>(std::memchr(line.data(), '=', line.size()));
        if (equals == nullptr) return {Kind::Broken, {}, {}};
        const auto keySize = static_cast<std::size_t>(equals - line.data());
        return {kind, line.substr(0, keySize), line.substr(keySize + 1)};
    }
};

// Leading blanks are skipped before a line is classified, and a key may repeat within its section.
// The helpers report offsets into the line, from which read cuts its views.
struct CommonRules {
    static constexpr bool repeatedKeys = true;
    static constexpr bool globalHeader = true;

    static Kind roughKind(std::string_view line) noexcept {
        return common::roughKind(line, common::skipBlanks(line, 0));
    }

    static ReadLine read(std::string_view line) noexcept {
        const std::size_t first = common::skipBlanks(line, 0);
        const Kind kind = common::roughKind(line, first);
        if (kind == Kind::Plain) return {kind, {}, {}};
        if (kind == Kind::Header) {
            std::string_view name;
            if (!common::readHeader(line, first, name)) return {Kind::Broken, {}, {}};
            return {kind, name, {}};
        }
        common::KeyLine parts{};
        if (!common::readKeyLine(line, first, parts)) return {Kind::Broken, {}, {}};
        return {kind, line.substr(parts.keyBegin, parts.keyEnd - parts.keyBegin),
                line.substr(parts.valueBegin, parts.valueEnd - parts.valueBegin)};
    }
};

// A "[global]" header in a dialect that allows it, as the first header: it names the implicit section, which is
// open already, and stays one of its lines.
template <typename Rules> bool namesOpenGlobal(std::string_view name, bool headerSeen) noexcept {
    // When this is false, "[global]" goes the way of any other header and fails as a duplicate,
    // because parseLines has put that section into the document before the first line. That
    // happens to it in the Exact dialect, and in the Common one after another header.
    return Rules::globalHeader && !headerSeen && name == globalSection;
}

struct SectionSize {
    std::size_t lines = 0;
    std::size_t keys = 0;
};

// A quick first pass that counts lines and key lines per section, so that the real pass allocates every list once
// instead of growing it; growing lists of strings costs as much as the parsing itself.
template <typename Rules> std::vector<SectionSize> countSections(std::string_view text) {
    // The first element is for the implicit global section, so the list is never empty.
    std::vector<SectionSize> sizes(1);
    bool headerSeen = false;
    const char* const end = text.data() + text.size();
    for (const char* begin = text.data(); begin != nullptr;) {
        const LineSpan span = lineAt(begin, end);
        const Kind kind = Rules::roughKind(span.line);
        if (kind == Kind::Header) {
            // Must open a section for the same headers as parseLines, or the sizes would be
            // applied to the wrong sections. Exact needs no name for this and skips the full read.
            if (!Rules::globalHeader || !namesOpenGlobal<Rules>(Rules::read(span.line).name, headerSeen))
                sizes.emplace_back();
            headerSeen = true;
        }
        ++sizes.back().lines;
        if (kind == Kind::Key) ++sizes.back().keys;
        begin = span.next;
    }
    return sizes;
}

template <typename Rules> LumoError parseLines(Document& doc, std::string_view text, std::uint64_t& errorLine) {
    const std::vector<SectionSize> sizes = countSections<Rules>(text);
    auto sizeOf = sizes.begin();

    if (Rules::globalHeader) doc.order.reserve(sizes.size() - 1);
    auto section = doc.lines.try_emplace(std::string(globalSection)).first;
    Lines* sectionLines = &section->second;
    sectionLines->reserve(sizeOf->lines);
    Entries* sectionEntries = nullptr; // created with the section's first key
    KeyIndex* sectionIndex = nullptr;
    bool headerSeen = false;

    std::uint64_t lineNumber = 0;
    const char* const end = text.data() + text.size();
    for (const char* begin = text.data(); begin != nullptr;) {
        const LineSpan span = lineAt(begin, end);
        const std::string_view line = span.line;
        ++lineNumber;
        const ReadLine read = Rules::read(line);
        if (read.kind == Kind::Broken) {
            errorLine = lineNumber;
            return WRONG_SYNTAX;
        }
        if (read.kind == Kind::Header && !namesOpenGlobal<Rules>(read.name, headerSeen)) {
            // A section name may occur once per file in both dialects; nothing is added for a
            // repeated one.
            const auto [opened, isNew] = doc.lines.try_emplace(std::string(read.name));
            if (!isNew) {
                errorLine = lineNumber;
                return WRONG_SYNTAX;
            }
            if (Rules::globalHeader) doc.order.push_back(opened->first);
            section = opened;
            sectionLines = &section->second;
            // The first pass saw the same headers; the check only guards against reading past its list.
            if (sizeOf + 1 != sizes.end()) ++sizeOf;
            sectionLines->reserve(sizeOf->lines);
            // Without this reset the new section's keys would land in the entries of the section
            // before it. The lists are made at the first key, so a section without keys gets
            // neither entries nor an index.
            sectionEntries = nullptr;
            sectionIndex = nullptr;
        } else if (read.kind == Kind::Key) {
            if (sectionEntries == nullptr) {
                sectionEntries = &doc.entries[section->first];
                sectionEntries->reserve(sizeOf->keys);
                sectionIndex = &doc.indexes[section->first];
                sectionIndex->reserve(sizeOf->keys);
            }
            // Up to 16 keys the index scans and ignores the hash, so 0 will do. The entry about to
            // be added is counted in, and the one hash serves both the lookup and the recording.
            const std::size_t hash =
                sectionIndex->wantsHash(sectionEntries->size() + 1) ? sectionIndex->hashOf(read.name) : 0;
            const std::size_t previous = sectionIndex->find(*sectionEntries, read.name, hash);
            // Common keeps both entries: after "a=1" and "a=2" the index leads to the second.
            if (previous != KeyIndex::notFound && !Rules::repeatedKeys) {
                errorLine = lineNumber;
                return WRONG_SYNTAX;
            }
            // The line is stored only further down, so the current size is the position it will
            // get: a key right below its header gets 1. The entry has to be in the list before the
            // index is told, as the index records the last one.
            sectionEntries->push_back(IniParser::Entry{section->first, std::string(read.name), sectionLines->size(),
                                                       std::string(read.value)});
            if (previous == KeyIndex::notFound)
                sectionIndex->appended(*sectionEntries, hash);
            else
                sectionIndex->repeated(*sectionEntries, previous, hash);
        }
        // Set after the check above, so that a header is judged by those before it; a second
        // "[global]" is therefore a duplicate.
        if (read.kind == Kind::Header) headerSeen = true;
        // Comments, blank lines and headers are kept too, since saving writes from these lines.
        sectionLines->emplace_back(line);
        begin = span.next;
    }
    return SUCCESS;
}

} // namespace

LumoError Document::parse(std::string_view text, std::uint64_t& errorLine) {
    errorLine = 0;
    // Left in place, the mark would hide the '[' of a header on the first line. The flag lets
    // compose write it again.
    if (text.substr(0, byteOrderMarkBytes.size()) == byteOrderMarkBytes) {
        byteOrderMark = true;
        text.remove_prefix(byteOrderMarkBytes.size());
    }
    // The dialect is tested once per file; inside the loop its rules are fixed at compile time.
    return dialect == IniDialect::Exact ? parseLines<ExactRules>(*this, text, errorLine)
                                        : parseLines<CommonRules>(*this, text, errorLine);
}

} // namespace lumoUtils::iniParser::detail
