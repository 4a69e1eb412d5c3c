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

// The bytes of one line, how it ended and where the next one starts (nullptr after the last line).
struct LineSpan {
    std::string_view line;
    const char* next;
    std::uint8_t end;
};

LineSpan lineAt(const char* begin, const char* end) {
    const auto* lineFeed = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
    if (lineFeed == nullptr)
        return {std::string_view(begin, static_cast<std::size_t>(end - begin)), nullptr,
                begin == end ? mark::endOfFile : mark::noEnd};
    const bool crLf = lineFeed > begin && lineFeed[-1] == '\r';
    const char* lineEnd = crLf ? lineFeed - 1 : lineFeed;
    return {std::string_view(begin, static_cast<std::size_t>(lineEnd - begin)), lineFeed + 1,
            crLf ? mark::crLf : mark::lineFeed};
}

// What a line is and, for a header, its name or, for a key line, its key and value.
struct ReadLine {
    Kind kind;
    std::string_view name;
    std::string_view value;
    bool separated = true; // a key line with "=" (or ":")
};

struct ExactRules {
    static constexpr bool common = false;

    static Kind roughKind(std::string_view line) noexcept {
        if (line.size() < 2 || line[0] == ';') return Kind::Plain;
        return line[0] == '[' ? Kind::Header : Kind::Key;
    }

    static ReadLine read(std::string_view line, std::size_t) noexcept {
        const Kind kind = roughKind(line);
        if (kind == Kind::Plain) return {kind, {}, {}};
        if (kind == Kind::Header) {
            if (line.back() != ']') return {Kind::Broken, {}, {}};
            return {kind, line.substr(1, line.size() - 2), {}};
        }
        const auto* equals = static_cast<const char*>(std::memchr(line.data(), '=', line.size()));
        if (equals == nullptr) return {Kind::Broken, {}, {}};
        const auto keySize = static_cast<std::size_t>(equals - line.data());
        return {kind, line.substr(0, keySize), line.substr(keySize + 1)};
    }
};

struct CommonRules {
    static constexpr bool common = true;

    static Kind roughKind(std::string_view line) noexcept {
        return common::roughKind(line, common::skipBlanks(line, 0));
    }

    // first is the line's first non-blank byte.
    static ReadLine read(std::string_view line, std::size_t first) noexcept {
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
                line.substr(parts.valueBegin, parts.valueEnd - parts.valueBegin), parts.separated};
    }
};

struct SectionSize {
    std::size_t lines = 0;
    std::size_t keys = 0;
};

// A quick first pass that counts lines and key lines per header, so that the real pass allocates every list once
// instead of growing it; growing lists of strings costs as much as the parsing itself. A repeated section grows as
// lists do.
template <typename Rules> std::vector<SectionSize> countSections(std::string_view text) {
    std::vector<SectionSize> sizes(1);
    const char* const end = text.data() + text.size();
    for (const char* begin = text.data(); begin != nullptr;) {
        const LineSpan span = lineAt(begin, end);
        const Kind kind = Rules::roughKind(span.line);
        if (kind == Kind::Header) sizes.emplace_back();
        ++sizes.back().lines;
        if (kind == Kind::Key) ++sizes.back().keys;
        begin = span.next;
    }
    return sizes;
}

// Common: whether the line above leaves a value open to continuation lines, which are indented deeper than its key
// line. A key without separator has no value to continue, and, as in Python's configparser, a deeper line after it
// is an error.
struct OpenValue {
    enum State { None, Open, Valueless } state = None;
    std::size_t indent = 0;
};

// The lists of the section being read.
struct Current {
    IniParser::LineMap::iterator section;
    SectionState* state;
    Entries* entries; // created with the section's first key
};

template <typename Rules> bool openHeader(Document& doc, std::string_view name, Current& current, std::size_t lines) {
    const auto [opened, isNew] = doc.lines.try_emplace(std::string(name));
    if (!isNew && !Rules::common) return false;
    current.section = opened;
    current.entries = nullptr;
    if (isNew) {
        current.state = &doc.states[opened->first];
        opened->second.reserve(lines);
        if (Rules::common) current.state->marks.reserve(lines);
        if (Rules::common) {
            doc.order.push_back(opened->first);
            doc.layout.push_back(Stretch{opened->first, 0});
        }
        return true;
    }
    // A repeated header (Common) goes on with the section: its lines are a new stretch of it.
    const auto found = doc.entries.find(opened->first);
    current.entries = found == doc.entries.end() ? nullptr : &found->second;
    current.state = &doc.states.find(opened->first)->second;
    current.state->laterStretches.push_back(opened->second.size());
    doc.layout.push_back(Stretch{opened->first, current.state->laterStretches.size()});
    return true;
}

template <typename Rules>
void addEntry(Document& doc, Current& current, const ReadLine& read, std::size_t keys, bool& repeated) {
    if (current.entries == nullptr) {
        current.entries = &doc.entries[current.section->first];
        if (current.entries->empty()) {
            current.entries->reserve(keys);
            current.state->index.reserve(keys);
            if (Rules::common) current.state->previous.reserve(keys);
        }
    }
    Entries& entries = *current.entries;
    KeyIndex& index = current.state->index;
    const std::size_t hash = index.wantsHash(entries.size() + 1) ? index.hashOf(read.name) : 0;
    const std::size_t previous = index.find(entries, read.name, hash);
    repeated = previous != KeyIndex::notFound;
    if (repeated && !Rules::common) return;
    entries.push_back(IniParser::Entry{current.section->first, std::string(read.name), current.section->second.size(),
                                       std::string(read.value)});
    if (Rules::common) current.state->previous.push_back(repeated ? static_cast<std::uint32_t>(previous) : noPrevious);
    if (repeated)
        index.repeated(entries, previous, hash);
    else
        index.appended(entries, hash);
}

template <typename Rules> LumoError parseLines(Document& doc, std::string_view text, std::uint64_t& errorLine) {
    const std::vector<SectionSize> sizes = countSections<Rules>(text);
    auto sizeOf = sizes.begin();

    if (Rules::common) {
        doc.order.reserve(sizes.size() - 1);
        doc.layout.push_back(Stretch{std::string(globalSection), 0});
    }
    Current current{doc.lines.try_emplace(std::string(globalSection)).first, nullptr, nullptr};
    current.state = &doc.states[current.section->first];
    current.section->second.reserve(sizeOf->lines);
    if (Rules::common) current.state->marks.reserve(sizeOf->lines);
    OpenValue open;
    std::size_t lineFeeds = 0;
    std::size_t crLfs = 0;
    std::uint8_t previousEnd = mark::noEnd;

    std::uint64_t lineNumber = 0;
    const char* const end = text.data() + text.size();
    for (const char* begin = text.data(); begin != nullptr;) {
        const LineSpan span = lineAt(begin, end);
        const std::string_view line = span.line;
        ++lineNumber;
        std::uint8_t lineMark = span.end;
        const std::size_t first = Rules::common ? common::skipBlanks(line, 0) : 0;
        const bool indentedText =
            Rules::common && first > open.indent && first < line.size() && !common::isCommentStart(line[first]);
        if (indentedText && open.state == OpenValue::Valueless) {
            errorLine = lineNumber;
            return WRONG_SYNTAX;
        }
        if (indentedText && open.state == OpenValue::Open) {
            std::string& value = current.entries->back().value;
            value += '\n';
            value.append(line.substr(first, common::trimEnd(line, first, line.size()) - first));
            lineMark |= mark::continuation;
        } else {
            const ReadLine read = Rules::read(line, first);
            open = OpenValue();
            if (read.kind == Kind::Broken) {
                errorLine = lineNumber;
                return WRONG_SYNTAX;
            }
            if (read.kind == Kind::Header) {
                // The first pass saw the same headers; the check only guards against reading past its list.
                if (sizeOf + 1 != sizes.end()) ++sizeOf;
                if (!openHeader<Rules>(doc, read.name, current, sizeOf->lines)) {
                    errorLine = lineNumber;
                    return WRONG_SYNTAX;
                }
            } else if (read.kind == Kind::Key) {
                bool repeated = false;
                addEntry<Rules>(doc, current, read, sizeOf->keys, repeated);
                if (repeated && !Rules::common) {
                    errorLine = lineNumber;
                    return WRONG_SYNTAX;
                }
                open = OpenValue{read.separated ? OpenValue::Open : OpenValue::Valueless, first};
            }
        }
        current.section->second.emplace_back(line);
        if (Rules::common) current.state->marks.push_back(lineMark);
        lineFeeds += span.end == mark::lineFeed;
        crLfs += span.end == mark::crLf;
        if (span.next == nullptr) doc.finalEnd = span.end == mark::endOfFile ? previousEnd : mark::noEnd;
        previousEnd = span.end;
        begin = span.next;
    }
    doc.usualEnd = crLfs > lineFeeds ? mark::crLf : lineFeeds > crLfs ? mark::lineFeed : mark::noEnd;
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
