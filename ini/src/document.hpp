// SPDX-License-Identifier: MIT
// The data behind an IniParser: lines, entries, the per-section key indexes and the byte-order mark.
#pragma once

#include "keyIndex.hpp"

#include <lumoUtils/iniParser.hpp>

#include <map>
#include <string>
#include <string_view>

namespace lumoUtils::iniParser::detail {

constexpr std::string_view globalSection = "global";

struct Document {
    IniParser::EntryMap entries;
    IniParser::LineMap lines;
    // One index for every section in entries, kept in step with it.
    std::map<std::string, KeyIndex> indexes;
    bool byteOrderMark = false;

    const IniParser::Entry* find(const std::string& section, const std::string& key) const;
    void setValue(const std::string& section, const std::string& key, const std::string& value);
    bool removeValue(const std::string& section, const std::string& key);
    bool removeSection(const std::string& section);

    // Fills an empty document from the text of a file. On WRONG_SYNTAX the document holds what came before the
    // offending line.
    LumoError parse(std::string_view text);
    // The file text with '\n' line ends: byte-order mark, "global", then the other sections in name order.
    std::string compose() const;
};

} // namespace lumoUtils::iniParser::detail
