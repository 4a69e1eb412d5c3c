// SPDX-License-Identifier: MIT
// Fuzz target: parse arbitrary argument vectors against one variable of every provided type, in either dialect.
// Never a crash, and after a successful parse every variable holds its initial value or values that some argument
// (or, in the Gnu dialect, the part of one that an option takes) converts to, each required variable is set, a
// variable without repeats has one value, and the free arguments are arguments given. A failed Gnu parse always
// says why.
#include "fuzzInput.hpp"

#include <lumoUtils/argParser.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace lumoUtils::argParser;

// Every text a variable may have been handed: the text "1" a flag receives without a value, each whole argument
// and, in the Gnu dialect, the rest of a short-option word after any byte ("-vofile") and the text after the first
// "=" of a long option ("--text=value").
std::vector<std::string> possibleValues(const std::vector<std::string>& arguments, bool gnu) {
    std::vector<std::string> texts{"1"};
    for (const auto& argument : arguments) {
        texts.push_back(argument);
        if (!gnu || argument.size() < 2 || argument[0] != '-') continue;
        if (argument[1] == '-') {
            const auto equals = argument.find('=');
            if (equals != std::string::npos) texts.push_back(argument.substr(equals + 1));
            continue;
        }
        for (std::size_t start = 2; start < argument.size(); ++start)
            texts.push_back(argument.substr(start));
    }
    return texts;
}

// Whether some possible value converts to exactly this value.
template <typename T> bool fromSomeArgument(const std::vector<std::string>& texts, const T& value) {
    T converted{};
    for (const auto& text : texts) {
        if (TextConversion<T>::convert(text, converted) && converted == value) return true;
    }
    return false;
}

template <typename T>
void checkVariable(const Variable<T>& variable, const T& initial, const std::vector<std::string>& texts) {
    if (!variable.isSet()) {
        fuzz::require(variable.getValue() == initial && variable.getValues().empty(),
                      "a variable that received nothing keeps its initial value");
        return;
    }
    fuzz::require(fromSomeArgument(texts, variable.getValue()), "a set value comes from an argument");
    for (const auto& value : variable.getValues())
        fuzz::require(fromSomeArgument(texts, value), "every further value comes from an argument");
    fuzz::require(variable.canHaveMultiple() || variable.getValues().empty(),
                  "a variable without repeats holds one value after a successful parse");
}

// The arguments are the input split at zero bytes; their first bytes are often replaced by option names, so that
// the parse meets the variables, not only unknown words. The Gnu dialect also gets words in its own forms.
std::vector<std::string> splitArguments(fuzz::Input& input, bool gnu) {
    static const char* const names[] = {"--char",  "-c",      "--text",   "-t",    "--flag", "-f",     "--int",
                                        "-i",      "--count", "-n",       "--big", "-b",     "--byte", "-y",
                                        "--ratio", "-r",      "--weight", "-w",    "--help", "-h",     "--"};
    static const char* const gnuForms[] = {"-fc", "-tvalue", "--int=5", "--flag=1", "-i-3", "-fh",
                                           "-fn", "--text=", "-ff",     "-fz",      "-",    ""};
    std::vector<std::string> arguments;
    while (!input.empty() && arguments.size() < 32) {
        const std::uint8_t kind = input.byte();
        if (kind < 96) {
            arguments.emplace_back(names[kind % (sizeof names / sizeof names[0])]);
            continue;
        }
        if (gnu && kind < 128) {
            arguments.emplace_back(gnuForms[kind % (sizeof gnuForms / sizeof gnuForms[0])]);
            continue;
        }
        std::string text;
        while (!input.empty()) {
            const char c = static_cast<char>(input.byte());
            if (c == '\0') break;
            text += c;
        }
        arguments.push_back(text);
    }
    return arguments;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t settings = input.byte();

    Variable<char> character("char", "c", "one byte", false, (settings & 1) != 0, 'x');
    Variable<std::string> text("text", "t", "any text", (settings & 2) != 0, true, "initial");
    Variable<bool> flag("flag", "f", "a flag", false, (settings & 4) != 0, false);
    Variable<int> integer("int", "i", "an int", false, false, -7);
    Variable<unsigned> count("count", "n", "an unsigned", false, true, 7u);
    Variable<std::int64_t> big("big", "b", "a 64-bit int", false, false, 1);
    Variable<std::uint8_t> byte("byte", "y", "a byte-sized number", false, true, 3);
    Variable<float> ratio("ratio", "r", "a float", false, false, 0.5f);
    Variable<double> weight("weight", "w", "a double", (settings & 8) != 0, false, 2.5);

    const bool gnu = (settings & 64) != 0;
    Parser::setDialect(gnu ? ArgDialect::Gnu : ArgDialect::Exact);
    Parser::setErrorOnFlag((settings & 16) != 0);
    std::vector<std::string> freeArguments;
    if ((settings & 32) != 0) Parser::registerArgumentsVector(&freeArguments);

    const std::vector<std::string> arguments = splitArguments(input, gnu);
    std::vector<const char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());

    const auto result = Parser::parseArguments(argv.data(), static_cast<std::int32_t>(argv.size()));
    fuzz::require(result == lumoUtils::SUCCESS || result == lumoUtils::INVALID_USAGE,
                  "a parse succeeds or reports INVALID_USAGE");
    if (gnu && result != lumoUtils::SUCCESS) {
        fuzz::require(!Parser::getLastParserError().empty(), "every failure of a Gnu parse has a description");
    }
    if (result == lumoUtils::SUCCESS) {
        fuzz::require(Parser::getLastParserError().empty(), "a successful parse leaves no error text");
        const std::vector<std::string> values = possibleValues(arguments, gnu);
        checkVariable(character, 'x', values);
        checkVariable(text, std::string("initial"), values);
        checkVariable(flag, false, values);
        checkVariable(integer, -7, values);
        checkVariable(count, 7u, values);
        checkVariable<std::int64_t>(big, 1, values);
        checkVariable<std::uint8_t>(byte, 3, values);
        checkVariable(ratio, 0.5f, values);
        checkVariable(weight, 2.5, values);
        fuzz::require(!text.isRequired() || text.isSet(), "a required variable is set");
        fuzz::require(!weight.isRequired() || weight.isSet(), "a required variable is set");
        for (const auto& freeArgument : freeArguments) {
            bool given = false;
            for (const auto& argument : arguments)
                given = given || argument == freeArgument;
            fuzz::require(given, "a free argument is one of the arguments");
        }
    }
    Parser::registerArgumentsVector(nullptr);
    Parser::setDialect(ArgDialect::Exact);
    return 0;
}
