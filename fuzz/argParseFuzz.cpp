// SPDX-License-Identifier: MIT
// Fuzz target: parse arbitrary argument vectors against one variable of every provided type. Never a crash, and
// after a successful parse every variable holds its initial value or values that some argument converts to, each
// required variable is set, a variable without repeats has one value, and the free arguments are arguments given.
#include "fuzzInput.hpp"

#include <lumoUtils/argParser.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace lumoUtils::argParser;

// Whether some argument (or the text "1" a flag receives without one) converts to exactly this value.
template <typename T> bool fromSomeArgument(const std::vector<std::string>& arguments, const T& value) {
    T converted{};
    if (TextConversion<T>::convert("1", converted) && converted == value) return true;
    for (const auto& argument : arguments) {
        if (TextConversion<T>::convert(argument, converted) && converted == value) return true;
    }
    return false;
}

template <typename T>
void checkVariable(const Variable<T>& variable, const T& initial, const std::vector<std::string>& arguments) {
    if (!variable.isSet()) {
        fuzz::require(variable.getValue() == initial && variable.getValues().empty(),
                      "a variable that received nothing keeps its initial value");
        return;
    }
    fuzz::require(fromSomeArgument(arguments, variable.getValue()), "a set value comes from an argument");
    for (const auto& value : variable.getValues())
        fuzz::require(fromSomeArgument(arguments, value), "every further value comes from an argument");
    fuzz::require(variable.canHaveMultiple() || variable.getValues().empty(),
                  "a variable without repeats holds one value after a successful parse");
}

// The arguments are the input split at zero bytes; their first bytes are often replaced by option names, so that
// the parse meets the variables, not only unknown words.
std::vector<std::string> splitArguments(fuzz::Input& input) {
    static const char* const names[] = {"--char",  "-c",      "--text",   "-t",    "--flag", "-f",     "--int",
                                        "-i",      "--count", "-n",       "--big", "-b",     "--byte", "-y",
                                        "--ratio", "-r",      "--weight", "-w",    "--help", "-h",     "--"};
    std::vector<std::string> arguments;
    while (!input.empty() && arguments.size() < 32) {
        const std::uint8_t kind = input.byte();
        if (kind < 96) {
            arguments.emplace_back(names[kind % (sizeof names / sizeof names[0])]);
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

    Parser::setErrorOnFlag((settings & 16) != 0);
    std::vector<std::string> freeArguments;
    if ((settings & 32) != 0) Parser::registerArgumentsVector(&freeArguments);

    const std::vector<std::string> arguments = splitArguments(input);
    std::vector<const char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());

    const auto result = Parser::parseArguments(argv.data(), static_cast<std::int32_t>(argv.size()));
    fuzz::require(result == lumoUtils::SUCCESS || result == lumoUtils::INVALID_USAGE,
                  "a parse succeeds or reports INVALID_USAGE");
    if (result == lumoUtils::SUCCESS) {
        fuzz::require(Parser::getLastParserError().empty(), "a successful parse leaves no error text");
        checkVariable(character, 'x', arguments);
        checkVariable(text, std::string("initial"), arguments);
        checkVariable(flag, false, arguments);
        checkVariable(integer, -7, arguments);
        checkVariable(count, 7u, arguments);
        checkVariable<std::int64_t>(big, 1, arguments);
        checkVariable<std::uint8_t>(byte, 3, arguments);
        checkVariable(ratio, 0.5f, arguments);
        checkVariable(weight, 2.5, arguments);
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
    return 0;
}
