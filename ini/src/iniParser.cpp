// SPDX-License-Identifier: MIT
// IniParser: the public face of the document.
#include <lumoUtils/iniParser.hpp>

#include "document.hpp"
#include "platform.hpp"
#include "valueConversion.hpp"

#include <type_traits>

namespace lumoUtils::iniParser {

using detail::Document;

IniParser::IniParser() noexcept = default;

IniParser::IniParser(const IniParser& other) : doc_(other.doc_ ? std::make_unique<Document>(*other.doc_) : nullptr) {}

IniParser::IniParser(IniParser&& other) noexcept : doc_(std::move(other.doc_)) {}

IniParser& IniParser::operator=(const IniParser& other) {
    if (this != &other) {
        IniParser copy(other);
        doc_ = std::move(copy.doc_);
    }
    return *this;
}

IniParser& IniParser::operator=(IniParser&& other) noexcept {
    if (this != &other) doc_ = std::move(other.doc_);
    return *this;
}

IniParser::~IniParser() = default;

template <typename T>
LumoError IniParser::getValue(const std::string& section, const std::string& key, T& value) const {
    const Entry* entry = doc_ ? doc_->find(section, key) : nullptr;
    if constexpr (std::is_same_v<T, std::string>) {
        if (entry == nullptr) {
            value.clear();
            return VALUE_NOT_FOUND;
        }
        value = entry->value;
        return SUCCESS;
    } else {
        if (entry == nullptr) return VALUE_NOT_FOUND;
        bool converted = false;
        if constexpr (std::is_same_v<T, bool>)
            converted = detail::toBool(entry->value, value);
        else if constexpr (std::is_floating_point_v<T>)
            converted = detail::toFloat(entry->value, value);
        else
            converted = detail::toInteger(entry->value, value);
        return converted ? SUCCESS : WRONG_SYNTAX;
    }
}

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

void IniParser::setValue(const std::string& section, const std::string& key, const std::string& value) {
    if (!doc_) doc_ = std::make_unique<Document>();
    doc_->setValue(section, key, value);
}

namespace {

// The system takes names up to their first zero byte; opening what comes before it would touch another file.
bool usableFileName(const std::string& fileName) noexcept {
    return fileName.find('\0') == std::string::npos;
}

} // namespace

LumoError IniParser::load(const std::string& fileName) {
    std::string content;
    if (!usableFileName(fileName) || !detail::platform::readWholeFile(fileName, content)) return FILE_NOT_FOUND;
    // Parsed into a new document so that the old one survives until the file was read; a syntax error still
    // replaces it with what came before the offending line.
    auto loaded = std::make_unique<Document>();
    const LumoError result = loaded->parse(content);
    doc_ = std::move(loaded);
    return result;
}

LumoError IniParser::save(const std::string& fileName) const {
    if (!usableFileName(fileName)) return FILE_NOT_FOUND;
    const std::string text = doc_ ? doc_->compose() : std::string();
    return detail::platform::replaceFile(fileName, text) ? SUCCESS : FILE_NOT_FOUND;
}

std::vector<std::string> IniParser::getSections() const {
    std::vector<std::string> names;
    if (!doc_) return names;
    names.reserve(doc_->lines.size());
    const std::string global(detail::globalSection);
    if (doc_->lines.count(global) != 0) names.push_back(global);
    for (const auto& section : doc_->lines)
        if (section.first != global) names.push_back(section.first);
    return names;
}

std::vector<std::string> IniParser::getKeys(const std::string& section) const {
    std::vector<std::string> keys;
    if (!doc_) return keys;
    const auto found = doc_->entries.find(section);
    if (found == doc_->entries.end()) return keys;
    keys.reserve(found->second.size());
    for (const Entry& entry : found->second)
        keys.push_back(entry.key);
    return keys;
}

LumoError IniParser::removeValue(const std::string& section, const std::string& key) {
    return doc_ && doc_->removeValue(section, key) ? SUCCESS : VALUE_NOT_FOUND;
}

LumoError IniParser::removeSection(const std::string& section) {
    return doc_ && doc_->removeSection(section) ? SUCCESS : VALUE_NOT_FOUND;
}

const IniParser::EntryMap& IniParser::entries() const noexcept {
    static const EntryMap none;
    return doc_ ? doc_->entries : none;
}

const IniParser::LineMap& IniParser::lines() const noexcept {
    static const LineMap none;
    return doc_ ? doc_->lines : none;
}

} // namespace lumoUtils::iniParser
