// SPDX-License-Identifier: MIT
// The Gnu dialect's parse: GNU option syntax over the same registry, results and leftovers as the Exact parse.
#pragma once

#include <lumoUtils/argParser.hpp>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace lumoUtils::argParser::detail {

struct GnuParse {
    static LumoError run(const char* const argv[], std::int32_t count);

private:
    GnuParse(const char* const argv[], std::int32_t count);

    LumoError parse();
    LumoError longOption(std::string_view word);
    LumoError shortGroup(std::string_view word);
    LumoError wholeWord(BasicVariable& variable, std::string_view word);
    LumoError accept(BasicVariable& variable, const std::string& value);
    LumoError freeArgument(std::string_view word);
    LumoError unknownWord(std::string_view word, std::string description);
    LumoError requiredCheck();

    bool hasNext() const { return index + 1 < count; }
    std::string_view word(std::int32_t at) const;
    std::string_view takeNext() { return word(++index); }
    BasicVariable* findLong(std::string_view name) const;
    BasicVariable* findShortWord(std::string_view name) const;
    bool groupNamesOnlyKnownOptions(std::string_view word) const;

    static LumoError fail(std::string description);
    static std::string optionName(const BasicVariable& variable);

    const char* const* argv;
    std::int32_t count;
    std::int32_t index = 0;
    std::array<BasicVariable*, 256> shortOptions{}; // first registered variable of each one-byte short name
    bool anyLongShortName = false;                  // some short name is longer than one byte
    std::set<std::string_view> acceptedNames;       // long names, owned by the variables, which outlive the parse
};

} // namespace lumoUtils::argParser::detail
