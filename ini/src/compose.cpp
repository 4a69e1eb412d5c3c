// SPDX-License-Identifier: MIT
// Saving: the text of a document, section by section in saving order, entry lines as the dialect writes them.
#include "commonLine.hpp"
#include "document.hpp"

#include <algorithm>

namespace lumoUtils::iniParser::detail {
namespace {

constexpr std::string_view byteOrderMarkBytes = "\xEF\xBB\xBF";
constexpr std::string_view lineFeedText = "\n";
constexpr std::string_view crLfText = "\r\n";
// The indentation a continuation line gets beyond its key line's when there is none to copy.
constexpr std::string_view continuationIndent = "    ";

using Lines = std::vector<std::string>;
using Entries = std::vector<IniParser::Entry>;

// The text of one line as save writes it, in up to three pieces.
class LineText {
public:
    explicit LineText(std::string_view whole) noexcept : pieces_{whole, {}, {}} {}
    LineText(std::string_view first, std::string_view second, std::string_view third) noexcept
        : pieces_{first, second, third} {}

    template <typename Out> void writeTo(Out& out) const {
        for (const std::string_view piece : pieces_)
            if (!piece.empty()) out.text(piece);
    }

    bool endsInCarriageReturn() const noexcept {
        for (std::size_t i = 3; i > 0; --i)
            if (!pieces_[i - 1].empty()) return pieces_[i - 1].back() == '\r';
        return false;
    }

private:
    std::string_view pieces_[3];
};

// Loading takes CR LF for a line end, so a carriage return at the end of the text needs one more after it.
std::string_view endText(std::string_view end, bool textEndsInCr) noexcept {
    return textEndsInCr ? crLfText : end;
}

// Collects the text of a file, or only counts its size. Remembers the last line end, which Common replaces by the
// end the file's last line had.
class Output {
public:
    explicit Output(std::string* text) noexcept : text_(text) {}
    void text(std::string_view piece) {
        if (text_ != nullptr) text_->append(piece);
        size_ += piece.size();
    }
    void line(const LineText& line, std::string_view end, bool ownEnd) {
        line.writeTo(*this);
        lastInCr_ = line.endsInCarriageReturn();
        lastOwn_ = ownEnd;
        const std::string_view written = endText(end, lastInCr_);
        text(written);
        lastEnd_ = written.size();
    }
    std::size_t size() const noexcept { return size_; }
    bool lastEndOwn() const noexcept { return lastOwn_; }
    bool lastInCr() const noexcept { return lastInCr_; }
    // Replaces the last line end (no line at all: nothing happens).
    void endLastLine(std::string_view end) {
        if (text_ == nullptr || lastEnd_ == 0) return;
        text_->resize(text_->size() - lastEnd_);
        text_->append(end);
        lastEnd_ = end.size();
    }

private:
    std::string* text_;
    std::size_t size_ = 0;
    std::size_t lastEnd_ = 0;
    bool lastOwn_ = false;
    bool lastInCr_ = false;
};

const Entries* entriesOf(const Document& doc, const std::string& section) {
    const auto found = doc.entries.find(section);
    return found == doc.entries.end() ? nullptr : &found->second;
}

// Exact: every live line, entry lines as key "=" value, each followed by the system's line end.
void writeExactSection(const Lines& lines, const SectionState& state, const Entries* entries, std::string_view end,
                       Output& out) {
    std::size_t next = 0;
    const std::size_t entryCount = entries == nullptr ? 0 : entries->size();
    for (std::size_t j = 0; j < lines.size(); ++j) {
        while (next < entryCount && (*entries)[next].line < j)
            ++next;
        if (state.isRemoved(j)) continue;
        const bool isEntry = next < entryCount && (*entries)[next].line == j;
        if (isEntry) {
            const IniParser::Entry& entry = (*entries)[next];
            out.line(LineText(entry.key, "=", entry.value), end, false);
        } else {
            out.line(LineText(lines[j]), end, false);
        }
    }
}

// The parts of a value, split at its line feeds.
class Parts {
public:
    explicit Parts(std::string_view value) noexcept : rest_(value) {}
    bool next(std::string_view& part) noexcept {
        if (done_) return false;
        const std::size_t lineFeed = rest_.find('\n');
        part = rest_.substr(0, lineFeed);
        if (lineFeed == std::string_view::npos)
            done_ = true;
        else
            rest_.remove_prefix(lineFeed + 1);
        return true;
    }

private:
    std::string_view rest_;
    bool done_ = false;
};

std::string_view trimmed(std::string_view line) noexcept {
    const std::size_t first = common::skipBlanks(line, 0);
    return line.substr(first, common::trimEnd(line, first, line.size()) - first);
}

// Common: writes one section stretch, lines [begin, end), with the lines as read and the entries as changed.
class CommonWriter {
public:
    CommonWriter(const Document& doc, std::string_view systemEnd, Output& out) noexcept
        : out_(out), usual_(doc.usualEnd == mark::crLf       ? crLfText
                            : doc.usualEnd == mark::lineFeed ? lineFeedText
                                                             : systemEnd) {}

    std::string_view usualEnd() const noexcept { return usual_; }

    // nextHeader is the indentation of the header that follows the stretch in the file.
    void stretch(const Lines& lines, const SectionState& state, const Entries* entries, std::size_t begin,
                 std::size_t end, std::string_view nextHeader) {
        const std::size_t next = firstEntryAt(entries, begin);
        newKeysFrom_ = lines.size();
        newKeyIndent_ = nextHeader;
        if (!nextHeader.empty()) newKeysFrom_ = trailingNewKeys(lines, state, entries, next, begin, end);
        lines_(lines, state, entries, next, begin, end);
    }

private:
    static std::size_t firstEntryAt(const Entries* entries, std::size_t line) {
        if (entries == nullptr) return 0;
        return static_cast<std::size_t>(
            std::lower_bound(entries->begin(), entries->end(), line,
                             [](const IniParser::Entry& entry, std::size_t at) { return entry.line < at; }) -
            entries->begin());
    }

    // Where the new keys at the end of the stretch begin. Right before an indented header they are indented as it
    // is: a line after them indented deeper than their key line would read as a continuation line.
    static std::size_t trailingNewKeys(const Lines& lines, const SectionState& state, const Entries* entries,
                                       std::size_t first, std::size_t begin, std::size_t end) {
        std::size_t j = end;
        for (; j > begin; --j) {
            const std::uint8_t lineMark = state.marks[j - 1];
            if ((lineMark & mark::removed) != 0 || (lineMark & mark::endBits) == mark::endOfFile) continue;
            if (!lines[j - 1].empty() || entries == nullptr) break;
            const std::size_t at = firstEntryAt(entries, j - 1);
            if (at < first || at == entries->size() || (*entries)[at].line != j - 1) break;
        }
        return j;
    }

    void lines_(const Lines& lines, const SectionState& state, const Entries* entries, std::size_t next,
                std::size_t begin, std::size_t end) {
        const std::size_t entryCount = entries == nullptr ? 0 : entries->size();
        for (std::size_t j = begin; j < end; ++j) {
            while (next < entryCount && (*entries)[next].line < j)
                ++next;
            const std::uint8_t lineMark = state.marks[j];
            if ((lineMark & mark::removed) != 0 || (lineMark & mark::endBits) == mark::endOfFile) continue;
            if (next < entryCount && (*entries)[next].line == j)
                j = entry(lines, state, (*entries)[next], j, end) - 1;
            else
                stored(lines[j], lineMark);
        }
    }

    void stored(std::string_view text, std::uint8_t lineMark) {
        const std::uint8_t end = lineMark & mark::endBits;
        if (end == mark::lineFeed) return out_.line(LineText(text), lineFeedText, true);
        if (end == mark::crLf) return out_.line(LineText(text), crLfText, true);
        out_.line(LineText(text), usual_, false);
    }

    // Writes the entry at line j with its continuation lines; returns the line after them.
    std::size_t entry(const Lines& lines, const SectionState& state, const IniParser::Entry& entry, std::size_t j,
                      std::size_t end) {
        std::size_t after = j + 1;
        while (after < end && (state.marks[after] & mark::continuation) != 0)
            ++after;
        const std::string_view keyLine = lines[j];
        Parts parts(entry.value);
        std::string_view part;
        parts.next(part);
        if (keyLine.empty()) { // the placeholder of an entry that setValue added
            const std::string_view indent = j >= newKeysFrom_ ? newKeyIndent_ : std::string_view();
            out_.text(indent);
            out_.line(LineText(entry.key, entry.key.empty() ? "= " : " = ", part), usual_, false);
            while (parts.next(part))
                out_.line(LineText(indent, continuationIndent, part), usual_, false);
            return after;
        }
        if (unchanged(lines, entry.value, j, after)) {
            for (std::size_t i = j; i < after; ++i)
                stored(lines[i], state.marks[i]);
            return after;
        }
        const std::size_t first = common::skipBlanks(keyLine, 0);
        common::KeyLine key{};
        common::readKeyLine(keyLine, first, key);
        const LineText changed = key.separated
                                     ? LineText(keyLine.substr(0, key.valueBegin), part, keyLine.substr(key.valueEnd))
                                     : LineText(entry.key, " = ", part);
        changedLine(changed, state.marks[j]);
        // New continuation lines are indented as the first old one, or deeper than the key line by four blanks.
        const std::string_view indent =
            after > j + 1 ? std::string_view(lines[j + 1]).substr(0, common::skipBlanks(lines[j + 1], 0))
                          : keyLine.substr(0, first);
        const std::string_view extra = after > j + 1 ? std::string_view() : continuationIndent;
        while (parts.next(part))
            out_.line(LineText(indent, extra, part), usual_, false);
        return after;
    }

    // A changed line keeps the end it was read with.
    void changedLine(const LineText& text, std::uint8_t lineMark) {
        const std::uint8_t end = lineMark & mark::endBits;
        if (end == mark::lineFeed || end == mark::crLf)
            return out_.line(text, end == mark::crLf ? crLfText : lineFeedText, true);
        out_.line(text, usual_, false);
    }

    // Whether the value is still what the key line [j] and its continuation lines up to after hold.
    static bool unchanged(const Lines& lines, std::string_view value, std::size_t j, std::size_t after) {
        const std::string_view keyLine = lines[j];
        common::KeyLine key{};
        common::readKeyLine(keyLine, common::skipBlanks(keyLine, 0), key);
        Parts parts(value);
        std::string_view part;
        parts.next(part);
        if (part != keyLine.substr(key.valueBegin, key.valueEnd - key.valueBegin)) return false;
        for (std::size_t i = j + 1; i < after; ++i)
            if (!parts.next(part) || part != trimmed(lines[i])) return false;
        return !parts.next(part);
    }

    Output& out_;
    std::string_view usual_;
    std::size_t newKeysFrom_ = 0;
    std::string_view newKeyIndent_;
};

void writeCommon(const Document& doc, std::string_view systemEnd, Output& out) {
    CommonWriter writer(doc, systemEnd, out);
    struct Place {
        const Lines* lines;
        const SectionState* state;
        std::size_t begin;
        std::size_t end;
    };
    const auto placeOf = [&doc](const Stretch& stretch) {
        const auto& lines = doc.lines.find(stretch.section)->second;
        const SectionState& state = doc.states.find(stretch.section)->second;
        const std::size_t end =
            stretch.part + 1 < state.stretchCount() ? state.stretchBegin(stretch.part + 1) : lines.size();
        return Place{&lines, &state, state.stretchBegin(stretch.part), end};
    };
    for (std::size_t i = 0; i < doc.layout.size(); ++i) {
        const Place place = placeOf(doc.layout[i]);
        std::string_view nextHeader;
        if (i + 1 < doc.layout.size()) {
            const Place following = placeOf(doc.layout[i + 1]);
            if (following.begin < following.end) {
                const std::string_view header = (*following.lines)[following.begin];
                nextHeader = header.substr(0, common::skipBlanks(header, 0));
            }
        }
        writer.stretch(*place.lines, *place.state, entriesOf(doc, doc.layout[i].section), place.begin, place.end,
                       nextHeader);
    }
    // The file's last line keeps the end the loaded file's last line had: none, or its own, or, when it is a line
    // written anew, the end the file's last line had.
    if (doc.finalEnd == mark::noEnd)
        out.endLastLine({});
    else if (!out.lastEndOwn())
        out.endLastLine(endText(doc.finalEnd == mark::crLf ? crLfText : lineFeedText, out.lastInCr()));
}

void writeExact(const Document& doc, std::string_view systemEnd, Output& out) {
    for (const auto* section : doc.savingOrder())
        writeExactSection(section->second, doc.states.find(section->first)->second, entriesOf(doc, section->first),
                          systemEnd, out);
    // The line break after the last line is the empty line that loading adds at the end of a file that ends with
    // one; without dropping it every load and save would grow the file by one line.
    out.endLastLine({});
}

} // namespace

std::string Document::compose(std::string_view systemEnd) const {
    const auto write = [this, systemEnd](Output& out) {
        if (byteOrderMark) out.text(byteOrderMarkBytes);
        if (dialect == IniDialect::Exact)
            writeExact(*this, systemEnd, out);
        else
            writeCommon(*this, systemEnd, out);
    };
    Output counter(nullptr);
    write(counter);
    std::string text;
    text.reserve(counter.size());
    Output out(&text);
    write(out);
    return text;
}

} // namespace lumoUtils::iniParser::detail
