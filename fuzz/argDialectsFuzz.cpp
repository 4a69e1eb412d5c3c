// SPDX-License-Identifier: MIT
// Fuzz target: the Gnu argument dialect against the Exact one, over words on which the two dialects' rules agree:
// `--name value` and `-n value`, flags not followed by a free word, help, free words not beginning with "-" and,
// while unknown options are free arguments, unknown option words (a long one without "=" that names no variable, a
// group that starts with a byte no short option has). The first input byte holds the settings: which variables are
// required or repeatable, whether unknown options fail, whether a free-argument list is registered. Both parses must
// give the same result and, when they succeed, the same values, free arguments and help note. (The dialect against
// glibc's getopt_long is the argGetopt target.)
#include "fuzzInput.hpp"

#include <lumoUtils/argParser.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace lumoUtils::argParser;

template <typename T> std::string render(const T& value) {
    if constexpr (std::is_same<T, std::string>::value) {
        return std::to_string(value.size()) + ':' + value;
    } else if constexpr (std::is_same<T, char>::value) {
        return std::string(1, value);
    } else if constexpr (std::is_floating_point<T>::value) {
        unsigned char bits[sizeof(T)];
        std::memcpy(bits, &value, sizeof(T));
        std::string text;
        for (const unsigned char b : bits)
            text += std::to_string(b) + '.';
        return text;
    } else {
        return std::to_string(value);
    }
}

template <typename T> std::string render(const Variable<T>& variable) {
    std::string text = variable.isSet() ? "set " : "unset ";
    text += render(variable.getValue());
    for (const auto& value : variable.getValues())
        text += ' ' + render(value);
    return text + '\n';
}

// One fresh set of variables (values persist from parse to parse, so each parse gets its own).
struct Variables {
    explicit Variables(std::uint8_t settings)
        : character("char", "c", "one byte", false, (settings & 1) != 0, 'x'),
          text("text", "t", "any text", (settings & 2) != 0, true, "initial"),
          flag("flag", "f", "a flag", false, (settings & 4) != 0, false),
          integer("int", "i", "an int", false, false, -7), count("count", "n", "an unsigned", false, true, 7u),
          big("big", "b", "a 64-bit int", false, false, 1), byte("byte", "y", "a byte-sized number", false, true, 3),
          ratio("ratio", "r", "a float", false, false, 0.5f),
          weight("weight", "w", "a double", (settings & 8) != 0, false, 2.5) {}

    std::string state() const {
        return render(character) + render(text) + render(flag) + render(integer) + render(count) + render(big) +
               render(byte) + render(ratio) + render(weight);
    }

    Variable<char> character;
    Variable<std::string> text;
    Variable<bool> flag;
    Variable<int> integer;
    Variable<unsigned> count;
    Variable<std::int64_t> big;
    Variable<std::uint8_t> byte;
    Variable<float> ratio;
    Variable<double> weight;
};

struct Outcome {
    lumoUtils::LumoError result = lumoUtils::SUCCESS;
    std::string state;
    std::vector<std::string> freeArguments;
    bool help = false;
};

Outcome parse(const std::vector<std::string>& words, std::uint8_t settings, ArgDialect dialect, bool errorOnFlag) {
    Variables variables(settings);
    Outcome outcome;
    Parser::setDialect(dialect);
    Parser::setErrorOnFlag(errorOnFlag);
    if ((settings & 32) != 0) Parser::registerArgumentsVector(&outcome.freeArguments);
    std::vector<const char*> argv;
    for (const auto& word : words)
        argv.push_back(word.c_str());
    outcome.result = Parser::parseArguments(argv.data(), static_cast<std::int32_t>(argv.size()));
    fuzz::require(outcome.result == lumoUtils::SUCCESS || outcome.result == lumoUtils::INVALID_USAGE,
                  "a parse succeeds or reports INVALID_USAGE");
    outcome.state = variables.state();
    outcome.help = Parser::wasHelpSet();
    Parser::registerArgumentsVector(nullptr);
    Parser::setDialect(ArgDialect::Exact);
    Parser::setErrorOnFlag(true);
    return outcome;
}

// Text from the input without zero bytes (an argument vector cannot hold them).
std::string word(fuzz::Input& input, std::size_t maxLength) {
    std::string text = input.text(maxLength);
    for (auto& c : text)
        if (c == '\0') c = '0';
    return text;
}

std::string valueWord(fuzz::Input& input) {
    static const char* const values[] = {"5", "-3", "0.5", "x", "true", "300", "1e3", "-", "--", "--flag", "-f"};
    const std::size_t pick = input.choose(sizeof values / sizeof values[0] + 1);
    if (pick < sizeof values / sizeof values[0]) return values[pick];
    const std::string text = word(input, 8);
    return text.empty() ? "v" : text;
}

// Words on which both dialects' rules agree (see the top of the file).
std::vector<std::string> commonWords(fuzz::Input& input, bool unknownIsFree) {
    static const char* const valued[][2] = {{"char", "c"}, {"text", "t"}, {"int", "i"},   {"count", "n"},
                                            {"big", "b"},  {"byte", "y"}, {"ratio", "r"}, {"weight", "w"}};
    std::vector<std::string> words;
    std::size_t flagRun = std::string::npos; // where the flags at the end of `words` begin
    while (!input.empty() && words.size() < 32) {
        const std::uint8_t kind = input.byte();
        const bool longForm = (kind & 0x80) != 0;
        switch (kind % 6) {
        case 0:
        case 5: {
            const auto& names = valued[input.choose(sizeof valued / sizeof valued[0])];
            words.push_back(longForm ? std::string("--") + names[0] : std::string("-") + names[1]);
            if (kind % 6 == 5 && input.flag()) return words; // a value missing at the end
            words.push_back(valueWord(input));
            flagRun = std::string::npos;
            break;
        }
        case 1:
            if (flagRun == std::string::npos) flagRun = words.size();
            words.emplace_back(longForm ? "--flag" : "-f");
            break;
        case 2:
            words.emplace_back(longForm ? "--help" : "-h");
            flagRun = std::string::npos;
            break;
        case 3: {
            std::string text = word(input, 8);
            if (text.empty() || text[0] == '-') text.insert(0, "a");
            if (flagRun == std::string::npos) {
                words.push_back(text);
            } else {
                words.insert(words.begin() + static_cast<std::ptrdiff_t>(flagRun), text);
                ++flagRun;
            }
            break;
        }
        case 4: {
            if (!unknownIsFree) {
                words.emplace_back(longForm ? "--nothing" : "-z");
                flagRun = std::string::npos;
                break;
            }
            std::string text = word(input, 8);
            for (auto& c : text)
                if (c == '=') c = '+';
            // A long name none of ours ends in "z"; a group whose first byte no short option has is unknown
            // (a later byte could be taken as the value of a known one).
            words.push_back(longForm ? "--" + text + 'z' : "-z" + text);
            flagRun = std::string::npos;
            break;
        }
        }
    }
    return words;
}

void compareDialects(fuzz::Input& input, std::uint8_t settings) {
    const bool errorOnFlag = (settings & 16) != 0;
    const std::vector<std::string> words = commonWords(input, !errorOnFlag);
    const Outcome exact = parse(words, settings, ArgDialect::Exact, errorOnFlag);
    const Outcome gnu = parse(words, settings, ArgDialect::Gnu, errorOnFlag);
    fuzz::require(exact.result == gnu.result, "both dialects agree on success where their rules agree");
    if (exact.result != lumoUtils::SUCCESS) return;
    fuzz::require(exact.state == gnu.state, "both dialects leave the same values");
    fuzz::require(exact.freeArguments == gnu.freeArguments, "both dialects collect the same free arguments");
    fuzz::require(exact.help == gnu.help, "both dialects note help alike");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    compareDialects(input, input.byte());
    return 0;
}
