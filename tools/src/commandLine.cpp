// SPDX-License-Identifier: MIT
#include "commandLine.hpp"

#include "toolText.hpp"

#include <lumoUtils/iniParser.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace lumoUtils::tool {
namespace {

using argParser::ArgumentList;
using argParser::Parser;

constexpr std::size_t formColumn = 28;

} // namespace

// An empty `command` drops its part of the prefix: "pack" gives "lumo: pack: message", an empty
// text gives "lumo: message". Handing `status` back lets a caller print the problem and return in
// one statement.
int reportError(const std::string& command, int status, const std::string& message) {
    std::fprintf(stderr, "lumo: %s%s%s\n", command.c_str(), command.empty() ? "" : ": ", message.c_str());
    std::fflush(stderr);
    return status;
}

// Both separators count on every platform, so "a/b\c.txt" gives "c.txt". A path that ends in a
// separator gives an empty text.
std::string baseName(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

CommandLine::CommandLine(std::string command, std::string synopsis, std::string description)
    : command_(std::move(command)), synopsis_(std::move(synopsis)), description_(std::move(description)),
      config_("config", "", "defaults from the section [" + command_ + "] of an INI file") {}

// Keeps the address of `variable`, through which applyConfiguration() later reads its long name
// and sets its value. The order of the calls is the order of the lines in usage().
void CommandLine::describe(argParser::BasicVariable& variable, const std::string& form, const std::string& about) {
    options_.push_back({&variable, form, about});
}

// Works in two passes: the words first, then the file named by --config, which needs to know what
// the words have already set. Operands are appended to operands_ and not cleared here, so a second
// call on the same object would add to the first one's.
int CommandLine::parse(const std::vector<std::string>& words) {
    // These pointers borrow the characters of `words`, which must stay unchanged until parsing is
    // over.
    std::vector<const char*> argv;
    argv.reserve(words.size());
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    // Words after "--" are operands whatever they look like; the parser hands them back last.
    const auto endOfOptions = std::find(words.begin(), words.end(), "--");
    // Counts the words after the first "--": for "a -- -x b" that is 2.
    const std::size_t trailing =
        endOfOptions == words.end() ? 0 : static_cast<std::size_t>(words.end() - endOfOptions - 1);

    Parser::setDialect(argParser::ArgDialect::Gnu);
    // Unknown options come back among the free words, where "-1" stays an operand and "-x" is refused below.
    Parser::setErrorOnFlag(false);
    ArgumentList free;
    const LumoError result = Parser::parseArguments(argv.data(), static_cast<std::int32_t>(argv.size()));
    // Looked at before `result`, so a request for help wins over a parse error. The operands and
    // the configuration file are then left alone.
    helpAsked_ = Parser::wasHelpSet();
    if (helpAsked_) return EXIT_OK;
    if (result != SUCCESS) return usageError(Parser::getLastParserError());
    for (std::size_t index = 0; index < free.size(); ++index) {
        const std::string& word = free[index];
        // True for the last `trailing` free words. With "a -- -x b" the free words are a, -x and
        // b, so index 1 gives 1 + 2 >= 3 and "-x" is kept as an operand.
        const bool afterEnd = index + trailing >= free.size();
        // The cast matters because std::isalpha is undefined for negative values, which a plain
        // char can hold for bytes outside ASCII.
        const bool looksLikeOption = word.size() >= 2 && word[0] == '-' &&
                                     (word[1] == '-' || std::isalpha(static_cast<unsigned char>(word[1])) != 0);
        if (looksLikeOption && !afterEnd) return usageError("unknown option " + word);
        operands_.push_back(word);
    }
    return config_.isSet() ? applyConfiguration() : EXIT_OK;
}

// Gives the described options the values in the file's section for this command. Entries are
// applied in turn and the first bad one ends the work, so earlier entries have already taken
// effect when an error is returned.
int CommandLine::applyConfiguration() {
    const std::string file = text(config_);
    // Everyday files: blanks around keys and values and "#" comments are fine there.
    iniParser::IniParser ini(iniParser::IniDialect::Common);
    const LumoError loaded = ini.load(file);
    if (loaded == FILE_NOT_FOUND) return fail(EXIT_FAILED, "cannot read configuration file " + file);
    if (loaded != SUCCESS) return fail(EXIT_FAILED, file + ": " + iniLoadFailure(ini, loaded));
    const auto section = ini.entries().find(command_);
    // A file without this command's section is no error, so one file can serve several commands.
    if (section == ini.entries().end()) return EXIT_OK;
    for (const auto& entry : section->second) {
        const std::string key = trimBlanks(entry.key);
        const std::string value = trimBlanks(entry.value);
        const auto option = std::find_if(options_.begin(), options_.end(), [&key](const Described& described) {
            return described.variable->getLongname() == key;
        });
        // Only described options are searched, so "config" is itself an unknown key here and a
        // file cannot name another file.
        if (option == options_.end()) return usageError("unknown key '" + key + "' in [" + command_ + "] of " + file);
        // The command line overrides the file.
        if (option->variable->isSet()) continue;
        // Reached only for options not yet set, so a bad value for an option already given on the
        // command line goes unreported.
        if (!option->variable->setValue(value))
            return usageError("bad value '" + value + "' for key '" + key + "' in [" + command_ + "] of " + file);
    }
    return EXIT_OK;
}

std::string CommandLine::text(const argParser::Variable<std::string>& option) const {
    return option.getValue();
}

std::string CommandLine::usage() const {
    const auto line = [](const std::string& form, const std::string& about) {
        std::string text = "  " + form;
        // Pads so that `about` starts at formColumn: "  --config FILE" has 15 characters and gets
        // 13 blanks. A form that reaches the column gets two blanks instead, which also keeps the
        // subtraction from wrapping below zero.
        text += text.size() < formColumn ? std::string(formColumn - text.size(), ' ') : std::string("  ");
        return text + about + "\n";
    };
    std::string text = "usage: " + synopsis_ + "\n\n" + description_ + "\n\noptions:\n";
    for (const Described& described : options_)
        text += line(described.form, described.about);
    text += line("--config FILE", "defaults from the section [" + command_ + "] of an INI file");
    text += line("-h, --help", "show this text");
    return text;
}

int CommandLine::printUsage() const {
    std::fputs(usage().c_str(), stdout);
    std::fflush(stdout);
    return EXIT_OK;
}

int CommandLine::fail(int status, const std::string& message) const {
    return reportError(command_, status, message);
}

int CommandLine::usageError(const std::string& message) const {
    return reportError(command_, EXIT_USAGE, message + " (see lumo " + command_ + " --help)");
}

} // namespace lumoUtils::tool
