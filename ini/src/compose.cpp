// SPDX-License-Identifier: MIT
// Saving: the text of a document, section by section in saving order, entry lines as the dialect writes them.
#include "commonLine.hpp"
#include "document.hpp"

namespace lumoUtils::iniParser::detail {
namespace {

constexpr std::string_view byteOrderMarkBytes = "\xEF\xBB\xBF";

using Lines = std::vector<std::string>;
using Entries = std::vector<IniParser::Entry>;

// The text of one line as save writes it, in up to three pieces.
class LineText {
public:
    explicit LineText(std::string_view whole) noexcept : pieces_{whole, {}, {}}, count_(1) {}
    LineText(std::string_view first, std::string_view second, std::string_view third) noexcept
        : pieces_{first, second, third}, count_(3) {}

    template <typename Out> void writeTo(Out& out) const {
        for (std::size_t i = 0; i < count_; ++i)
            out(pieces_[i]);
    }

    bool endsInCarriageReturn() const noexcept {
        for (std::size_t i = count_; i > 0; --i)
            if (!pieces_[i - 1].empty()) return pieces_[i - 1].back() == '\r';
        return false;
    }

private:
    std::string_view pieces_[3];
    std::size_t count_;
};

// A new entry, and a changed one on a line without separator, in the Common dialect's own form.
LineText commonNewLine(const IniParser::Entry& entry) noexcept {
    return LineText(entry.key, " = ", entry.value);
}

// An entry's line in the Common dialect: the line as read while its value is unchanged, else the line with only
// its value text replaced, so that indentation, key text, separator and blanks stay as the file had them.
LineText commonEntryLine(std::string_view stored, const IniParser::Entry& entry) noexcept {
    if (stored.empty()) return commonNewLine(entry); // the placeholder of an entry that setValue added
    common::KeyLine parts{};
    if (!common::readKeyLine(stored, common::skipBlanks(stored, 0), parts)) return commonNewLine(entry);
    if (!parts.separated) return entry.value.empty() ? LineText(stored) : commonNewLine(entry);
    if (stored.substr(parts.valueBegin, parts.valueEnd - parts.valueBegin) == entry.value) return LineText(stored);
    return LineText(stored.substr(0, parts.valueBegin), entry.value, stored.substr(parts.valueEnd));
}

LineText entryLine(IniDialect dialect, std::string_view stored, const IniParser::Entry& entry) noexcept {
    if (dialect == IniDialect::Exact) return LineText(entry.key, "=", entry.value);
    return commonEntryLine(stored, entry);
}

// Calls out(piece) for every piece of the section's text and lineEnd(end) after every line, in file order.
template <typename Out, typename End>
void walkSection(IniDialect dialect, const Lines& lines, const Entries* entries, bool lineFeedsBecomeCrLf, Out& out,
                 End& lineEnd) {
    std::size_t next = 0;
    const std::size_t entryCount = entries == nullptr ? 0 : entries->size();
    for (std::size_t j = 0; j < lines.size(); ++j) {
        const bool isEntry = next < entryCount && (*entries)[next].line == j;
        const LineText text = isEntry ? entryLine(dialect, lines[j], (*entries)[next++]) : LineText(lines[j]);
        text.writeTo(out);
        // Loading takes CR LF for a line end, so a carriage return of the text needs one more after it.
        lineEnd(text.endsInCarriageReturn() && !lineFeedsBecomeCrLf ? std::string_view("\r\n")
                                                                    : std::string_view("\n"));
    }
}

} // namespace

std::string Document::compose(bool lineFeedsBecomeCrLf) const {
    const auto sections = savingOrder();
    auto entriesOf = [this](const std::string& name) -> const Entries* {
        const auto found = entries.find(name);
        return found == entries.end() ? nullptr : &found->second;
    };
    std::size_t size = byteOrderMark ? byteOrderMarkBytes.size() : 0;
    auto count = [&size](std::string_view piece) { size += piece.size(); };
    for (const auto* section : sections)
        walkSection(dialect, section->second, entriesOf(section->first), lineFeedsBecomeCrLf, count, count);

    std::string text;
    text.reserve(size);
    if (byteOrderMark) text.append(byteOrderMarkBytes);
    std::size_t lastLineEnd = 0;
    auto append = [&text](std::string_view piece) { text.append(piece); };
    auto appendLineEnd = [&text, &lastLineEnd](std::string_view end) {
        text.append(end);
        lastLineEnd = end.size();
    };
    for (const auto* section : sections)
        walkSection(dialect, section->second, entriesOf(section->first), lineFeedsBecomeCrLf, append, appendLineEnd);
    // The line break after the last line is the empty line that loading adds at the end of a file that ends with
    // one; without dropping it every load and save would grow the file by one line.
    text.resize(text.size() - lastLineEnd);
    return text;
}

} // namespace lumoUtils::iniParser::detail
