// SPDX-License-Identifier: MIT
// Small text helpers shared by the lumo commands.
#pragma once

#include <lumoUtils/common.hpp>
#include <lumoUtils/iniParser.hpp>

#include <cstdint>
#include <string>

namespace lumoUtils::tool {

/// The name of a result value ("WRONG_SYNTAX"), or its number for a value without a name.
std::string resultName(LumoError result);

/// The text without the spaces and tabs around it.
std::string trimBlanks(const std::string& text);

/// Why a load of `ini` failed with `result`, naming the library's result.
std::string iniLoadFailure(const iniParser::IniParser& ini, LumoError result);

/// The text with every byte that is not printable ASCII (and the backslash) written as \xNN, so names from the
/// network cannot break an output line or a terminal.
std::string printable(const std::string& text);

/// Reads a whole decimal number without sign or blanks into `value`; false when the text is not one or too large.
bool parseUnsigned(const std::string& text, std::uint64_t& value);

} // namespace lumoUtils::tool
