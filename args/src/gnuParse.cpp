// SPDX-License-Identifier: MIT
#include "gnuParse.hpp"

#include <utility>

namespace lumoUtils::argParser::detail {

namespace {

// Both help names are fallbacks: the code compares against them only after the lookup among
// registered variables has found nothing, so a variable named h or help takes precedence.
constexpr unsigned char helpShortName = 'h';
constexpr std::string_view helpLongName = "help";

std::string quoted(std::string_view text) {
    std::string result = "'";
    result.append(text);
    result += '\'';
    return result;
}

} // namespace

LumoError GnuParse::run(const char* const argv[], std::int32_t count) {
    // By index: a variable's own prepareForParse is application code and may register further variables.
    for (std::size_t at = 0; at < Parser::variableList.size(); ++at)
        Parser::variableList[at]->prepareForParse();
    Parser::error.clear();
    Parser::help = false;
    // Built only after the prepareForParse loop, because the constructor takes a snapshot of the
    // one-byte short names; a variable registered by one of those calls would otherwise be missing
    // from it.
    GnuParse state(argv, count);
    return state.parse();
}

// A null array or a negative count becomes a count of 0, so the word loop is skipped and only the
// required variables are checked.
GnuParse::GnuParse(const char* const words[], std::int32_t wordCount)
    : argv(words), count(words != nullptr && wordCount > 0 ? wordCount : 0) {
    // Iterated backwards so that the first variable registered under a name is the one that stays.
    for (auto entry = Parser::variableList.rbegin(); entry != Parser::variableList.rend(); ++entry) {
        const std::string& shortName = (*entry)->shortname;
        // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
        if (shortName.size() == 1) shortOptions[static_cast<unsigned char>(shortName[0])] = *entry;
        if (shortName.size() > 1) anyLongShortName = true;
    }
}

// A null element reads as an empty word, which parse() then hands on as a free argument.
std::string_view GnuParse::word(std::int32_t at) const {
    const char* text = argv[at];
    return text != nullptr ? std::string_view(text) : std::string_view();
}

LumoError GnuParse::parse() {
    bool optionsEnded = false;
    for (; index < count; ++index) {
        const std::string_view current = word(index);
        LumoError result = SUCCESS;
        // The size test comes first because the branches below read current[1] and strip the
        // leading minus; it also sends the empty word and a lone "-" to the free arguments.
        if (optionsEnded || current.size() < 2 || current[0] != '-') {
            result = freeArgument(current);
        } else if (current == "--") {
            optionsEnded = true;
        } else if (BasicVariable* variable = findShortWord(current.substr(1))) {
            // Tried before the long form, so a short name such as "-x" is matched by the word
            // "--x" ahead of a variable with the long name x.
            result = wholeWord(*variable, current);
        } else if (current[1] == '-') {
            result = longOption(current);
        } else {
            result = shortGroup(current);
        }
        if (result != SUCCESS) return result;
    }
    return requiredCheck();
}

BasicVariable* GnuParse::findLong(std::string_view name) const {
    for (BasicVariable* variable : Parser::variableList) {
        if (variable->longname == name) return variable;
    }
    return nullptr;
}

BasicVariable* GnuParse::findShortWord(std::string_view name) const {
    if (!anyLongShortName) return nullptr;
    for (BasicVariable* variable : Parser::variableList) {
        if (variable->shortname.size() > 1 && variable->shortname == name) return variable;
    }
    return nullptr;
}

LumoError GnuParse::longOption(std::string_view current) {
    const std::string_view body = current.substr(2);
    const std::size_t equals = body.find('=');
    const bool hasText = equals != std::string_view::npos;
    // Without "=", equals is npos and substr yields the whole body. The split is at the first "=":
    // "--size=a=b" gives the name "size" and the text "a=b".
    const std::string_view name = body.substr(0, equals);
    BasicVariable* variable = findLong(name);
    if (variable == nullptr && name != helpLongName) {
        return unknownWord(current, "unrecognized option " + quoted(current));
    }
    // A null variable can only mean the unclaimed help option here, since other unknown names have
    // already returned; it shares the flag rule against attached text.
    if (variable == nullptr || variable->isBool()) {
        if (hasText) return fail("option " + quoted(current.substr(0, 2 + name.size())) + " doesn't allow an argument");
        if (variable == nullptr) {
            Parser::help = true;
            return SUCCESS;
        }
        return accept(*variable, "1");
    }
    // Text that is present but empty still counts: "--name=" passes an empty string to setValue
    // and leaves the next word alone.
    if (hasText) return accept(*variable, std::string(body.substr(equals + 1)));
    if (!hasNext()) return fail("option " + quoted(current) + " requires an argument");
    return accept(*variable, std::string(takeNext()));
}

// A dry run of shortGroup that stores nothing. It must stop at the first option that takes a
// value: in "-vofile", with v a flag and o taking a value, the letters of "file" are never looked
// up.
bool GnuParse::groupNamesOnlyKnownOptions(std::string_view current) const {
    for (std::size_t at = 1; at < current.size(); ++at) {
        const auto byte = static_cast<unsigned char>(current[at]);
        const BasicVariable* variable = shortOptions[byte];
        if (variable == nullptr && byte != helpShortName) return false;
        if (variable != nullptr && !variable->isBool()) return true; // the rest is its value
    }
    return true;
}

LumoError GnuParse::shortGroup(std::string_view current) {
    // Checked before any letter is applied, since accept() cannot be undone. With errors on, the
    // scan runs directly, so "-vx" with x unknown sets v and then fails.
    if (!Parser::errorOnFlag && !groupNamesOnlyKnownOptions(current)) return freeArgument(current);
    for (std::size_t at = 1; at < current.size(); ++at) {
        const auto byte = static_cast<unsigned char>(current[at]);
        BasicVariable* variable = shortOptions[byte];
        if (variable == nullptr) {
            if (byte != helpShortName) return fail("invalid option -- " + quoted(current.substr(at, 1)));
            Parser::help = true;
            continue;
        }
        if (variable->isBool()) {
            const LumoError result = accept(*variable, "1");
            if (result != SUCCESS) return result;
            continue;
        }
        // For "-vofile" the scan reaches o at index 2 and passes "file", from index 3 on, as the
        // value.
        if (at + 1 < current.size()) return accept(*variable, std::string(current.substr(at + 1)));
        if (!hasNext()) return fail("option requires an argument -- " + quoted(current.substr(at, 1)));
        return accept(*variable, std::string(takeNext()));
    }
    return SUCCESS;
}

LumoError GnuParse::wholeWord(BasicVariable& variable, std::string_view current) {
    if (variable.isBool()) return accept(variable, "1");
    if (!hasNext()) return fail("option " + quoted(current) + " requires an argument");
    return accept(variable, std::string(takeNext()));
}

LumoError GnuParse::accept(BasicVariable& variable, const std::string& value) {
    // A flag's "1" is not the user's text: as in Exact, its rejection is not reported.
    if (!variable.setValue(value) && !variable.isBool()) {
        return fail("invalid value " + quoted(value) + " for option " + quoted(optionName(variable)));
    }
    // The value is stored before this check, so a repeat has landed in the further values when it fails.
    if (!variable.multiple && acceptedNames.count(variable.longname) != 0) {
        return fail("option " + quoted(optionName(variable)) + " may be given only once");
    }
    // Must follow setValue: Variable's store() reads isSet() to choose between replacing the value
    // and appending. Given 3 and then 4, the 3 becomes the value and the 4 goes to the further
    // values; setting this earlier would append both.
    variable.set = true;
    acceptedNames.insert(variable.longname);
    return SUCCESS;
}

LumoError GnuParse::unknownWord(std::string_view current, std::string description) {
    if (Parser::errorOnFlag) return fail(std::move(description));
    return freeArgument(current);
}

LumoError GnuParse::freeArgument(std::string_view current) {
    // fail() also clears the receiver, so the pointer is tested anew for each free argument.
    if (Parser::arguments == nullptr) return fail("unexpected argument " + quoted(current));
    Parser::arguments->emplace_back(current);
    return SUCCESS;
}

LumoError GnuParse::requiredCheck() {
    for (const BasicVariable* variable : Parser::variableList) {
        if (variable->required && !variable->set) {
            // Written directly instead of through fail(), which would unregister the free-argument
            // list; this outcome leaves it registered.
            Parser::error = "option " + quoted(optionName(*variable)) + " is required";
            return INVALID_USAGE;
        }
    }
    Parser::arguments = nullptr;
    return SUCCESS;
}

// The common exit for failures while words are being read: it records the text and drops the
// receiver, so a later parse cannot append to a list that may no longer exist.
LumoError GnuParse::fail(std::string description) {
    Parser::error = std::move(description);
    Parser::arguments = nullptr;
    return INVALID_USAGE;
}

std::string GnuParse::optionName(const BasicVariable& variable) {
    if (variable.longname.empty() && !variable.shortname.empty()) return "-" + variable.shortname;
    return "--" + variable.longname;
}

} // namespace lumoUtils::argParser::detail
