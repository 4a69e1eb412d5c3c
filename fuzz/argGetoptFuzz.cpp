// SPDX-License-Identifier: MIT
// Fuzz target: the Gnu dialect against glibc's getopt_long, with the option table and the command line read from
// the input. The table's long names are whole words no one of which begins another (getopt_long would take a
// unique beginning for the whole name, which the dialect does not), option words name known options or start with
// "--z", which none does, and an option not marked multiple is given at most once (the dialect refuses a repeat,
// getopt_long takes it); values and free words may be any bytes. Both must agree on success or failure and
// the first error's text, every variable's values in order, the help note and the free arguments in order. Where
// the C library is not glibc there is no reference and every input passes.
#include "fuzzInput.hpp"
#include "glibcGetopt.hpp"

#include <lumoUtils/argParser.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using argParserTests::GetoptEvent;
using argParserTests::GetoptOption;
using argParserTests::GetoptRun;
using lumoUtils::SUCCESS;
using lumoUtils::argParser::ArgDialect;
using lumoUtils::argParser::ArgumentList;
using lumoUtils::argParser::Parser;
using lumoUtils::argParser::Variable;

const char* const longNames[] = {"alpha", "beta", "gamma", "delta", "omega", "kappa", "sigma", "theta"};
const char shortNames[] = "abgdokst";
// Letters no option has, and bytes getopt_long gives a meaning in its table.
const char unknownShorts[] = "xyzQ0=:;?";

struct Entry {
    GetoptOption option;
    bool multiple;
};

// Any bytes but the zero byte, which would end the word for both, and the line feed, at which the reference's
// capture of getopt_long's message ends.
std::string anyText(fuzz::Input& input) {
    std::string text = input.bytes(input.choose(6));
    for (char& c : text)
        if (c == '\0' || c == '\n') c = '0';
    return text;
}

// A free word, made so that it names no option: getopt_long would take "--al" for --alpha, and an option word
// here could repeat one that may be given only once.
std::string freeWord(fuzz::Input& input) {
    std::string word = anyText(input);
    if (word.size() > 1 && word[0] == '-') word.insert(0, "w");
    return word;
}

// Whether the option may be given once more, noting that it is.
bool mayGive(const std::vector<Entry>& table, std::size_t index, std::vector<bool>& used) {
    if (used[index] && !table[index].multiple) return false;
    used[index] = true;
    return true;
}

void addOption(fuzz::Input& input, const std::vector<Entry>& table, std::vector<bool>& used,
               std::vector<std::string>& words) {
    const std::size_t index = input.choose(table.size());
    if (!mayGive(table, index, used)) return;
    const Entry& entry = table[index];
    const std::string name = "--" + entry.option.longName;
    switch (input.choose(3)) {
    case 0: words.push_back(name); break;
    case 1: words.push_back(name + "=" + anyText(input)); break;
    default:
        words.push_back(name);
        if (entry.option.takesValue) {
            words.push_back(anyText(input));
        } else if (input.flag()) {
            words.push_back(freeWord(input));
        }
    }
}

void addGroup(fuzz::Input& input, const std::vector<Entry>& table, std::vector<bool>& used,
              std::vector<std::string>& words) {
    std::string group = "-";
    for (std::size_t letters = 1 + input.choose(4); letters > 0; --letters) {
        const std::size_t pick = input.choose(table.size() + 2);
        if (pick == table.size()) {
            group += 'h';
        } else if (pick > table.size()) {
            const char unknown = unknownShorts[input.choose(sizeof unknownShorts - 1)];
            group += unknown;
        } else if (mayGive(table, pick, used)) {
            group += table[pick].option.shortName;
            if (table[pick].option.takesValue) {
                if (input.flag()) group += anyText(input);
                break;
            }
        }
    }
    if (group.size() > 1) words.push_back(group);
}

std::vector<std::string> commandLine(fuzz::Input& input, const std::vector<Entry>& table) {
    std::vector<std::string> words;
    std::vector<bool> used(table.size(), false);
    for (std::size_t count = input.choose(12); count > 0 && !input.empty(); --count) {
        switch (input.choose(8)) {
        case 0: words.push_back(freeWord(input)); break;
        case 1: words.push_back(input.flag() ? "--" : "-"); break;
        case 2: words.push_back("--z" + (input.flag() ? "=" + anyText(input) : anyText(input))); break;
        case 3: words.push_back(input.flag() ? "--help" : "--help=" + anyText(input)); break;
        case 4:
        case 5: addOption(input, table, used, words); break;
        default: addGroup(input, table, used, words);
        }
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!argParserTests::glibcGetoptAvailable()) return 0;
    fuzz::Input input(data, size);
    std::vector<Entry> table;
    const std::size_t count = 1 + input.choose(8);
    for (std::size_t i = 0; i < count; ++i)
        table.push_back({{longNames[i], shortNames[i], input.flag()}, input.flag()});
    const std::vector<std::string> words = commandLine(input, table);

    std::vector<GetoptOption> options;
    for (const Entry& entry : table)
        options.push_back(entry.option);
    const GetoptRun reference = argParserTests::runGlibcGetopt(options, words);

    std::vector<std::unique_ptr<Variable<std::string>>> texts;
    std::vector<std::unique_ptr<Variable<bool>>> flags;
    for (const Entry& entry : table) {
        const std::string shortName(1, entry.option.shortName);
        texts.push_back(entry.option.takesValue ? std::make_unique<Variable<std::string>>(
                                                      entry.option.longName, shortName, "", false, entry.multiple)
                                                : nullptr);
        flags.push_back(entry.option.takesValue ? nullptr
                                                : std::make_unique<Variable<bool>>(entry.option.longName, shortName, "",
                                                                                   false, entry.multiple));
    }
    ArgumentList freeArguments;
    Parser::setDialect(ArgDialect::Gnu);
    Parser::setErrorOnFlag(true);
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    const bool succeeded = Parser::parseArguments(argv.data(), static_cast<std::int32_t>(argv.size())) == SUCCESS;
    Parser::setDialect(ArgDialect::Exact);

    // What a finding needs to be read: the words and both outcomes.
    const auto show = [&](bool holds) {
        if (holds) return true;
        std::fprintf(stderr, "words:");
        for (const std::string& word : words)
            std::fprintf(stderr, " '%s'", word.c_str());
        std::fprintf(stderr, "\nGnu dialect: %s\ngetopt_long: %s\n",
                     succeeded ? "success" : Parser::getLastParserError().c_str(),
                     reference.succeeded ? "success" : reference.error.c_str());
        return false;
    };
    fuzz::require(show(succeeded == reference.succeeded), "the Gnu dialect succeeds exactly where getopt_long does");
    fuzz::require(show(Parser::getLastParserError() == (succeeded ? std::string() : reference.error)),
                  "a failure says what getopt_long says");
    bool help = false;
    std::vector<std::vector<std::string>> expected(table.size());
    for (const GetoptEvent& event : reference.events) {
        if (event.option == table.size()) {
            help = true;
        } else {
            expected[event.option].push_back(table[event.option].option.takesValue ? event.value : "1");
        }
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::vector<std::string> values;
        if (texts[i] && texts[i]->isSet()) {
            values.push_back(texts[i]->getValue());
            for (const std::string& value : texts[i]->getValues())
                values.push_back(value);
        }
        if (flags[i] && flags[i]->isSet()) {
            values.push_back(flags[i]->getValue() ? "1" : "0");
            for (const bool value : flags[i]->getValues())
                values.push_back(value ? "1" : "0");
        }
        fuzz::require(values == expected[i], "every variable holds the values getopt_long gave it, in order");
    }
    fuzz::require(Parser::wasHelpSet() == help, "help is noted exactly where getopt_long saw it");
    if (succeeded) {
        fuzz::require(std::vector<std::string>(freeArguments.begin(), freeArguments.end()) == reference.freeArguments,
                      "the free arguments are getopt_long's, in its order");
    }
    return 0;
}
