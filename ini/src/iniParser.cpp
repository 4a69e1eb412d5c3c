// SPDX-License-Identifier: MIT
// IniParser: the public face of the document.
#include <lumoUtils/iniParser.hpp>

#include "document.hpp"
#include "platform.hpp"
#include "valueConversion.hpp"

#include <type_traits>
#include <utility>

namespace lumoUtils::iniParser {

using detail::Document;

// No document is made here: doc_ stays null until the first setValue or load, and until then the
// parser reads as empty.
IniParser::IniParser() noexcept = default;

IniParser::IniParser(IniDialect dialect) noexcept : dialect_(dialect) {}

// Copies the whole document, so that a later change to one parser never shows in the other; a null
// doc_ stays null.
IniParser::IniParser(const IniParser& other)
    : doc_(other.doc_ ? std::make_unique<Document>(*other.doc_) : nullptr), dialect_(other.dialect_),
      errorLine_(other.errorLine_) {}

IniParser::IniParser(IniParser&& other) noexcept
    : doc_(std::move(other.doc_)), dialect_(other.dialect_), errorLine_(std::exchange(other.errorLine_, 0)) {}

IniParser& IniParser::operator=(const IniParser& other) {
    if (this != &other) {
        // Copying may throw, so it is finished before anything here changes; the steps after it
        // only move a pointer and assign plain values.
        IniParser copy(other);
        doc_ = std::move(copy.doc_);
        dialect_ = other.dialect_;
        errorLine_ = other.errorLine_;
    }
    return *this;
}

IniParser& IniParser::operator=(IniParser&& other) noexcept {
    if (this != &other) {
        doc_ = std::move(other.doc_);
        dialect_ = other.dialect_;
        errorLine_ = std::exchange(other.errorLine_, 0);
    }
    return *this;
}

// Deleting the document needs its complete type, which document.hpp supplies here.
IniParser::~IniParser() = default;

template <typename T>
LumoError IniParser::getValue(const std::string& section, const std::string& key, T& value) const {
    // A parser without a document takes the same path as a missing key.
    const Entry* entry = doc_ ? doc_->find(section, key) : nullptr;
    if constexpr (std::is_same_v<T, std::string>) {
        if (entry == nullptr) {
            value.clear();
            return VALUE_NOT_FOUND;
        }
        value = entry->value;
        return SUCCESS;
    } else {
        // Unlike a string, which is cleared, a number or bool is left untouched when the key is
        // missing, so a default set by the caller survives.
        if (entry == nullptr) return VALUE_NOT_FOUND;
        bool converted = false;
        // bool also counts as an integral type, so it has to be picked out before the last branch,
        // which takes the char types along with the other integers.
        if constexpr (std::is_same_v<T, bool>)
            converted = detail::toBool(entry->value, value);
        else if constexpr (std::is_floating_point_v<T>)
            converted = detail::toFloat(entry->value, value);
        else
            converted = detail::toInteger(entry->value, value);
        return converted ? SUCCESS : WRONG_SYNTAX;
    }
}

// The template's body is visible only in this source file, so callers can link only against the
// types instantiated below; another type needs its own line here.
template LumoError IniParser::getValue(const std::string&, const std::string&, std::string&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, bool&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, char&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, signed char&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, unsigned char&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, short&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, unsigned short&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, int&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, unsigned int&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, long&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, unsigned long&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, long long&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, unsigned long long&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, float&) const;
template LumoError IniParser::getValue(const std::string&, const std::string&, double&) const;

LumoError IniParser::setValue(const std::string& section, const std::string& key, const std::string& value) {
    // Checked before a document is created, so a refused call leaves the parser exactly as it was.
    if (!detail::storable(dialect_, section, key, value)) return WRONG_PARAMETERS;
    if (!doc_) doc_ = std::make_unique<Document>(dialect_);
    doc_->setValue(section, key, value);
    return SUCCESS;
}

namespace {

// The system takes names up to their first zero byte; opening what comes before it would touch another file.
bool usableFileName(const std::string& fileName) noexcept {
    return fileName.find('\0') == std::string::npos;
}

} // namespace

LumoError IniParser::load(const std::string& fileName) {
    std::string content;
    // Reset first, so that a file that cannot be read does not leave the line number of an earlier
    // load behind.
    errorLine_ = 0;
    if (!usableFileName(fileName) || !detail::platform::readWholeFile(fileName, content)) return FILE_NOT_FOUND;
    // Parsed into a new document so that the old one survives until the file was read; a syntax error still
    // replaces it with what came before the offending line.
    auto loaded = std::make_unique<Document>(dialect_);
    // In Exact, the lines "a=1" and "bc" give WRONG_SYNTAX with errorLine_ 2, as "bc" has no "=",
    // and the new document keeps a.
    const LumoError result = loaded->parse(content, errorLine_);
    doc_ = std::move(loaded);
    return result;
}

std::uint64_t IniParser::errorLine() const noexcept {
    return errorLine_;
}

IniDialect IniParser::dialect() const noexcept {
    return dialect_;
}

LumoError IniParser::save(const std::string& fileName) const {
    if (!usableFileName(fileName)) return FILE_NOT_FOUND;
    // The text is complete before the file is touched. Without a document it is empty, so saving
    // writes an empty file.
    const std::string text = doc_ ? doc_->compose(detail::platform::textLineEnd()) : std::string();
    // Every failure to write is reported as FILE_NOT_FOUND, whatever its cause.
    return detail::platform::replaceFile(fileName, text) ? SUCCESS : FILE_NOT_FOUND;
}

std::vector<std::string> IniParser::getSections() const {
    std::vector<std::string> names;
    if (!doc_) return names;
    // These pointers lead into the document's own map, so the names are copied out for the caller.
    const auto order = doc_->savingOrder();
    names.reserve(order.size());
    for (const auto* section : order)
        names.push_back(section->first);
    return names;
}

std::vector<std::string> IniParser::getKeys(const std::string& section) const {
    return doc_ ? doc_->keys(section) : std::vector<std::string>();
}

LumoError IniParser::removeValue(const std::string& section, const std::string& key) {
    // Without a document, && stops before the call, and nothing is created just to remove from it.
    return doc_ && doc_->removeValue(section, key) ? SUCCESS : VALUE_NOT_FOUND;
}

LumoError IniParser::removeSection(const std::string& section) {
    return doc_ && doc_->removeSection(section) ? SUCCESS : VALUE_NOT_FOUND;
}

// The reference leads into the current document, so a load or an assignment to this parser
// invalidates it. One taken while there was no document keeps showing the empty map even after
// setValue creates one; ask again after a change.
const IniParser::EntryMap& IniParser::entries() const {
    static const EntryMap none;
    return doc_ ? doc_->entriesView() : none;
}

const IniParser::LineMap& IniParser::lines() const {
    // Static because a reference is returned: all parsers without a document share this one empty
    // map.
    static const LineMap none;
    return doc_ ? doc_->linesView() : none;
}

} // namespace lumoUtils::iniParser
