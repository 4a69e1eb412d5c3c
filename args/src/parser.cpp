// SPDX-License-Identifier: MIT
#include <lumoUtils/argParser.hpp>

#include "gnuParse.hpp"

#include <set>

namespace lumoUtils::argParser {

// Keeps the parser's process-wide state and runs the Exact parse over it. parseArguments hands the
// whole command line to the Gnu parse when that dialect is set. Otherwise it walks the words,
// looks each option up among the registered variables, stores values through them and sends the
// remaining words to the registered list. The state is static, so the dialect, the flag setting
// and the help texts carry over between parses, while the error text and the help note start
// afresh.
std::vector<BasicVariable*> Parser::variableList;
std::map<std::string, std::string> Parser::helpTexts;
// Not owned. The list must outlive the parse, and the Exact parse drops the pointer on success and
// in fail, so a later parse needs it registered again.
std::vector<std::string>* Parser::arguments = nullptr;
std::string Parser::error;
bool Parser::errorOnFlag = true;
bool Parser::help = false;
ArgDialect Parser::syntax = ArgDialect::Exact;

LumoError Parser::parseArguments(const char* const argv[], std::int32_t count) {
    if (syntax == ArgDialect::Gnu) return detail::GnuParse::run(argv, count);
    // By index: a variable's own prepareForParse is application code and may register further variables.
    for (std::size_t index = 0; index < variableList.size(); ++index)
        variableList[index]->prepareForParse();
    error.clear();
    help = false;
    std::set<std::string> acceptedNames;

    const auto fail = [](std::string description) {
        error = std::move(description);
        arguments = nullptr;
        return INVALID_USAGE;
    };
    const auto element = [argv](std::int32_t index) {
        const char* text = argv[index];
        return text != nullptr ? std::string(text) : std::string();
    };

    // index + remaining stays equal to count, so a step that uses up two words must move both. A
    // null argv leaves no words, and the parse goes straight to the required check.
    std::int32_t remaining = argv != nullptr ? count : 0;
    for (std::int32_t index = 0; remaining >= 1; ++index, --remaining) {
        const std::string current = element(index);
        if (current.size() >= 2 && current[0] == '-') {
            const std::string arg = current.substr(1);
            BasicVariable* matched = nullptr;
            for (BasicVariable* variable : variableList) {
                // One minus is already cut off: "--size" arrives as "-size" and "-s" as "s". The
                // first registered match wins.
                if (arg == "-" + variable->longname || (!variable->shortname.empty() && arg == variable->shortname)) {
                    matched = variable;
                    break;
                }
            }
            if (matched == nullptr) {
                // Reached only when no variable matched, so a registered variable called help or h
                // replaces the built-in flag.
                if (arg == "-help" || arg == "h") {
                    help = true;
                } else if (errorOnFlag) {
                    return fail("argument -" + arg + " not registered!");
                } else if (arguments == nullptr) {
                    return fail(std::string());
                } else {
                    arguments->push_back(current);
                }
                continue;
            }

            const bool hasNext = remaining >= 2;
            const std::string next = hasNext ? element(index + 1) : std::string();
            bool consumesNext = false;
            if (matched->isBool()) {
                // A flag takes the next word unless that starts with a minus: "-v 0" passes "0" to
                // setValue, while "-v -q" stores "1" for v.
                consumesNext = hasNext && (next.empty() || next[0] != '-');
                if (consumesNext) {
                    if (!matched->setValue(next)) return fail(next + " is not a valid value for variable " + arg);
                } else {
                    matched->setValue("1");
                }
            } else {
                if (!hasNext) {
                    return fail(arg + " requires a value: -" + "-" + matched->longname + " <value> or -" +
                                matched->shortname + " <value>");
                }
                consumesNext = true;
                if (!matched->setValue(next)) return fail(next + " is not a valid value for variable " + arg);
            }
            // The value is stored before this check, so a repeat has landed in the further values when it fails.
            if (!matched->multiple && acceptedNames.count(matched->longname) != 0) {
                return fail("variable " + arg + " doesn't support multiple arguments");
            }
            matched->set = true;
            acceptedNames.insert(matched->longname);
            if (consumesNext) {
                ++index;
                --remaining;
            }
            continue;
        }

        // Returns without fail, so the list stays registered. The required check below does the
        // same.
        if (current.empty()) {
            error = "parsing empty string not possible!";
            return INVALID_USAGE;
        }
        if (arguments == nullptr) return fail(std::string());
        arguments->push_back(current);
    }

    for (const BasicVariable* variable : variableList) {
        if (variable->required && !variable->set) {
            error = "Variable " + variable->longname + " required, but not set.";
            return INVALID_USAGE;
        }
    }
    arguments = nullptr;
    return SUCCESS;
}

LumoError Parser::parseArguments(char* argv[], std::int32_t count) {
    // The cast selects the const overload; a plain char** would pick this function again and
    // recurse without end.
    return parseArguments(const_cast<const char* const*>(argv), count);
}

void Parser::setDialect(ArgDialect dialect) {
    syntax = dialect;
}

ArgDialect Parser::dialect() {
    return syntax;
}

void Parser::registerArgumentsVector(std::vector<std::string>* list) {
    arguments = list;
}

void Parser::setErrorOnFlag(bool enabled) {
    errorOnFlag = enabled;
}

bool Parser::wasHelpSet() {
    return help;
}

std::string Parser::getLastParserError() {
    return error;
}

void Parser::addHelpTextLine(const std::pair<std::string, std::string>& line) {
    // emplace keeps the text already stored under a key, so a second line with the same key is
    // ignored.
    helpTexts.emplace(line.first, line.second);
}

std::string Parser::getHelpText() {
    std::string text;
    bool first = true;
    // The map yields the texts in key order, not in the order they were added.
    for (const auto& entry : helpTexts) {
        if (!first) text += '\n';
        text += entry.second;
        first = false;
    }
    return text;
}

} // namespace lumoUtils::argParser
