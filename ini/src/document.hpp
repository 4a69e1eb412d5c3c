// SPDX-License-Identifier: MIT
// The data behind an IniParser: lines, entries, the per-section key indexes, the saving order and the byte-order
// mark.
#pragma once

#include "keyIndex.hpp"

#include <lumoUtils/iniParser.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumoUtils::iniParser::detail {

constexpr std::string_view globalSection = "global";

struct Document {
    explicit Document(IniDialect dialectUsed) noexcept : dialect(dialectUsed) {}

    IniDialect dialect;
    IniParser::EntryMap entries;
    IniParser::LineMap lines;
    // One index for every section in entries, kept in step with it.
    std::map<std::string, KeyIndex> indexes;
    // Common only: the named sections in saving order (file order, then order of creation).
    std::vector<std::string> order;
    bool byteOrderMark = false;

    const IniParser::Entry* find(const std::string& section, const std::string& key) const;
    void setValue(const std::string& section, const std::string& key, const std::string& value);
    bool removeValue(const std::string& section, const std::string& key);
    bool removeSection(const std::string& section);
    // The keys of a section in line order, a repeated key once.
    std::vector<std::string> keys(const std::string& section) const;
    // The sections in saving order: "global" first, then by name (Exact) or as in order (Common).
    std::vector<const IniParser::LineMap::value_type*> savingOrder() const;

    // Fills an empty document from the text of a file. On WRONG_SYNTAX the document holds what came before the
    // offending line, and errorLine is set to its 1-based number.
    LumoError parse(std::string_view text, std::uint64_t& errorLine);
    // The file's text: byte-order mark, then the sections in saving order, every line but the last followed by a
    // line feed. A line whose text ends in a carriage return is followed by CR LF, so that loading keeps that
    // carriage return; where the system's text files turn every line feed into CR LF anyway
    // (lineFeedsBecomeCrLf), by the line feed alone.
    std::string compose(bool lineFeedsBecomeCrLf) const;
};

} // namespace lumoUtils::iniParser::detail
