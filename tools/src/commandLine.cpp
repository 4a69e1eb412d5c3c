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

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (auto position = text.find(from); position != std::string::npos; position = text.find(from, position)) {
        text.replace(position, from.size(), to);
        position += to.size();
    }
    return text;
}

} // namespace

int reportError(const std::string& command, int status, const std::string& message) {
    std::fprintf(stderr, "lumo: %s%s%s\n", command.c_str(), command.empty() ? "" : ": ", message.c_str());
    std::fflush(stderr);
    return status;
}

std::string baseName(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

CommandLine::CommandLine(std::string command, std::string synopsis, std::string description)
    : command_(std::move(command)), synopsis_(std::move(synopsis)), description_(std::move(description)),
      config_("config", "", "defaults from the section [" + command_ + "] of an INI file") {}

void CommandLine::describe(argParser::BasicVariable& variable, const std::string& form, const std::string& about) {
    options_.push_back({&variable, form, about});
}

const argParser::BasicVariable* CommandLine::findOption(const std::string& name, bool isLong) const {
    if (isLong && name == config_.getLongname()) return &config_;
    for (const Described& described : options_) {
        const std::string known = isLong ? described.variable->getLongname() : described.variable->getShortname();
        if (!known.empty() && known == name) return described.variable;
    }
    return nullptr;
}

// The parser reads `--name value` and lets a flag take the next word unless it begins with '-'. This turns the
// forms people type (--name=value, -abc, -T4, -- before operands, a flag before an operand) into that form, so
// the parser never mistakes an operand for a flag's value.
bool CommandLine::spellOut(const std::vector<std::string>& words, std::vector<std::string>& spelled,
                           std::string& problem) {
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        const bool isLong = word.size() > 2 && word.compare(0, 2, "--") == 0;
        const bool isShort = !isLong && word.size() > 1 && word[0] == '-' && word != "--";
        if (word == "--") {
            trailing_.assign(words.begin() + static_cast<std::ptrdiff_t>(index) + 1, words.end());
            return true;
        }
        if (word == "--help" || word == "-h") {
            spelled.push_back(word);
            continue;
        }
        if (isLong) {
            const auto equals = word.find('=');
            const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const argParser::BasicVariable* option = findOption(name, true);
            if (option == nullptr) {
                problem = "unknown option --" + name;
                return false;
            }
            spelled.push_back("--" + name);
            if (equals != std::string::npos) {
                spelled.push_back(word.substr(equals + 1));
            } else if (option->isBool()) {
                spelled.push_back("true");
            } else if (index + 1 == words.size()) {
                problem = "option --" + name + " requires a value";
                return false;
            } else {
                spelled.push_back(words[++index]);
            }
            continue;
        }
        if (!isShort || findOption(word.substr(1, 1), false) == nullptr) {
            // "-1" and "-" are operands (a value of -1 for ini set); "-x" for an unknown letter is a mistake.
            if (isShort && std::isalpha(static_cast<unsigned char>(word[1])) != 0) {
                problem = "unknown option " + word.substr(0, 2);
                return false;
            }
            spelled.push_back(word);
            continue;
        }
        // A group of short names: flags until one that takes a value, which takes the rest or the next word.
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            const argParser::BasicVariable* option = findOption(word.substr(letter, 1), false);
            if (option == nullptr) {
                problem = "unknown option -" + word.substr(letter, 1) + (word.size() > 2 ? " in " + word : "");
                return false;
            }
            spelled.push_back("--" + option->getLongname());
            if (option->isBool()) {
                spelled.push_back("true");
                continue;
            }
            if (letter + 1 < word.size()) {
                spelled.push_back(word.substr(letter + 1));
            } else if (index + 1 == words.size()) {
                problem = "option -" + word.substr(letter, 1) + " requires a value";
                return false;
            } else {
                spelled.push_back(words[++index]);
            }
            break;
        }
    }
    return true;
}

int CommandLine::parse(const std::vector<std::string>& words) {
    std::vector<std::string> spelled;
    std::string problem;
    if (!spellOut(words, spelled, problem)) return usageError(problem);
    // The parser refuses empty words, so they travel as a stand-in that no word of this command line equals.
    emptyStandIn_ = "\x1f(empty)";
    while (std::find(spelled.begin(), spelled.end(), emptyStandIn_) != spelled.end())
        emptyStandIn_ += '\x1f';
    std::vector<std::string> texts;
    texts.reserve(spelled.size());
    for (const std::string& word : spelled)
        texts.push_back(word.empty() ? emptyStandIn_ : word);
    std::vector<const char*> argv;
    for (const std::string& text : texts)
        argv.push_back(text.c_str());

    Parser::setErrorOnFlag(false);
    ArgumentList free;
    const LumoError result = Parser::parseArguments(argv.data(), static_cast<std::int32_t>(argv.size()));
    helpAsked_ = Parser::wasHelpSet();
    if (helpAsked_) return EXIT_OK;
    if (result != SUCCESS) return usageError(replaceAll(Parser::getLastParserError(), emptyStandIn_, "\"\""));
    for (const std::string& word : free)
        operands_.push_back(word == emptyStandIn_ ? std::string() : word);
    operands_.insert(operands_.end(), trailing_.begin(), trailing_.end());
    return config_.isSet() ? applyConfiguration() : EXIT_OK;
}

int CommandLine::applyConfiguration() {
    const std::string file = text(config_);
    // Everyday files: blanks around keys and values and "#" comments are fine there.
    iniParser::IniParser ini(iniParser::IniDialect::Common);
    const LumoError loaded = ini.load(file);
    if (loaded == FILE_NOT_FOUND) return fail(EXIT_FAILED, "cannot read configuration file " + file);
    if (loaded != SUCCESS) return fail(EXIT_FAILED, file + ": " + iniLoadFailure(ini, loaded));
    const auto section = ini.entries().find(command_);
    if (section == ini.entries().end()) return EXIT_OK;
    for (const auto& entry : section->second) {
        const std::string key = trimBlanks(entry.key);
        const std::string value = trimBlanks(entry.value);
        const auto option = std::find_if(options_.begin(), options_.end(), [&key](const Described& described) {
            return described.variable->getLongname() == key;
        });
        if (option == options_.end()) return usageError("unknown key '" + key + "' in [" + command_ + "] of " + file);
        // The command line overrides the file.
        if (option->variable->isSet()) continue;
        if (!option->variable->setValue(value))
            return usageError("bad value '" + value + "' for key '" + key + "' in [" + command_ + "] of " + file);
    }
    return EXIT_OK;
}

std::string CommandLine::text(const argParser::Variable<std::string>& option) const {
    return option.getValue() == emptyStandIn_ ? std::string() : option.getValue();
}

std::string CommandLine::usage() const {
    const auto line = [](const std::string& form, const std::string& about) {
        std::string text = "  " + form;
        text += text.size() < formColumn ? std::string(formColumn - text.size(), ' ') : std::string("  ");
        return text + about;
    };
    Parser::addHelpTextLine(
        {config_.getLongname(), line("--config FILE", "defaults from the section [" + command_ + "] of an INI file")});
    for (const Described& described : options_)
        Parser::addHelpTextLine({described.variable->getLongname(), line(described.form, described.about)});
    Parser::addHelpTextLine({"help", line("--help, -h", "show this text")});
    std::string text = "usage: " + synopsis_ + "\n\n" + description_ + "\n\noptions:\n" + Parser::getHelpText() + "\n";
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
