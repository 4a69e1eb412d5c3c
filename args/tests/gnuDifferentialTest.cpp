// SPDX-License-Identifier: MIT
// The Gnu dialect against glibc's getopt_long: random option tables and command lines, compared in success or
// failure, every variable's values in order, the help note, the free arguments in order and glibc's error texts.
#include "glibcGetopt.hpp"
#include "parserStateFixture.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

namespace argParserTests {
namespace {

using lumoUtils::SUCCESS;
using lumoUtils::argParser::ArgDialect;
using lumoUtils::argParser::ArgumentList;
using lumoUtils::argParser::Variable;

// The getopt side receives only the `option` part and knows nothing of `multiple`, so the
// generator itself has to keep a variable without it from being given twice; pick() does that.
struct TableEntry {
    GetoptOption option;
    bool multiple;
};

class CommandLineGenerator {
public:
    // All draws come from this one engine, so a seed fixes both the table and the words. Adding or
    // reordering a draw changes what a given seed yields.
    explicit CommandLineGenerator(std::uint32_t seed) : random(seed) {}

    // Must run before words(), because shortGroup() draws from the unknownShorts left here. The
    // letter h is missing from both alphabets since -h and --help ask for help, and z is missing
    // from the names so that unknownLong() can use it.
    std::vector<TableEntry> table() {
        std::vector<TableEntry> entries;
        std::string shorts = "abcdefgijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::shuffle(shorts.begin(), shorts.end(), random);
        const std::size_t count = 1 + below(8);
        std::vector<std::string> names{"help"};
        while (entries.size() < count) {
            const std::string name = word("abcdefgijklmnopqrstuvwxy", 1 + below(6));
            // A refused name is drawn again, so the table still reaches its full count. After
            // "abc", the names "ab", "abcd" and "abc" itself are refused.
            if (prefixRelated(name, names)) continue;
            names.push_back(name);
            entries.push_back({{name, shorts[entries.size()], below(2) == 0}, below(2) == 0});
        }
        // Entry i took the i-th shuffled character, so those from entries.size() on belong to no
        // option: with 3 entries, 58 of the 61 characters remain, and five punctuation marks join
        // them.
        unknownShorts = shorts.substr(entries.size()) + "=-:;?";
        return entries;
    }

    // A round may add no word, one or two, so the loop watches the size instead of counting
    // rounds. The result can hold count + 1 words, when an option in the last place still gets its
    // value.
    std::vector<std::string> words(const std::vector<TableEntry>& entries) {
        used.assign(entries.size(), false);
        std::vector<std::string> result;
        const std::size_t count = below(12);
        while (result.size() < count) {
            const bool last = result.size() + 1 == count;
            // Of ten draws, three go to long options and three to short groups. A bare "--" comes
            // up in one of forty, as it turns the words after it into free arguments.
            switch (below(10)) {
            case 0: result.push_back(freeWord()); break;
            case 1: result.push_back(below(4) == 0 ? "--" : freeWord()); break;
            case 2: result.push_back(unknownLong()); break;
            case 3: result.push_back(below(2) == 0 ? "--help" : below(2) == 0 ? "-h" : "--help=" + value()); break;
            case 4:
            case 5:
            case 6: longOption(entries, last, result); break;
            default: shortGroup(entries, last, result); break;
            }
        }
        return result;
    }

private:
    // `bound` must be at least 1: the distribution includes both ends, and 0 - 1 would wrap to the
    // largest std::size_t.
    std::size_t below(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); }

    std::string word(const std::string& letters, std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += letters[below(letters.size())];
        return text;
    }

    // getopt_long takes a unique prefix for the whole name; no generated name may be a prefix of another.
    static bool prefixRelated(const std::string& name, const std::vector<std::string>& names) {
        // Both directions are needed: "si" against "size" matches in the first comparison, "sizes"
        // against "size" in the second. Equal names match as well.
        return std::any_of(names.begin(), names.end(), [&name](const std::string& other) {
            return other.compare(0, name.size(), name) == 0 || name.compare(0, other.size(), other) == 0;
        });
    }

    std::string freeWord() {
        // getopt also takes the empty word and the lone "-" for free arguments.
        static const char* const words[] = {"file", "x", "", "-", "a=b", "out.txt", "h"};
        return words[below(sizeof words / sizeof words[0])];
    }

    // Any text at all, since a value is taken whatever it looks like.
    std::string value() {
        static const char* const values[] = {"v", "", "-5", "--", "-", "--x", "a=b", "=", "-h", "two words"};
        return values[below(sizeof values / sizeof values[0])];
    }

    // Starts with z, which no known name does, so it is no prefix of one.
    std::string unknownLong() {
        std::string text = "--z" + word("abz", below(3));
        if (below(2) == 0) text += "=" + value();
        return text;
    }

    // An option that may still be given: a repeat only for a variable with `multiple`.
    bool pick(const std::vector<TableEntry>& entries, std::size_t& index) {
        // `index` is written even when the answer is false; the callers use it only after true.
        index = below(entries.size());
        if (used[index] && !entries[index].multiple) return false;
        used[index] = true;
        return true;
    }

    // Adds nothing when the pick is refused; words() then simply draws again.
    void longOption(const std::vector<TableEntry>& entries, bool last, std::vector<std::string>& result) {
        std::size_t index = 0;
        if (!pick(entries, index)) return;
        const GetoptOption& option = entries[index].option;
        const std::string name = "--" + option.longName;
        if (!option.takesValue) {
            // One flag in eight gets a value it may not have, which brings up the "doesn't allow
            // an argument" error.
            result.push_back(below(8) == 0 ? name + "=" + value() : name);
        } else if (below(2) == 0) {
            result.push_back(name + "=" + value());
        } else {
            result.push_back(name);
            // Before the last place the value always follows. In the last place it is left out
            // half the time, so that the option ends the command line without its argument.
            if (!last || below(2) == 0) result.push_back(value());
        }
    }

    // Joins up to four letters into one word, such as "-ab". The first option that takes a value
    // ends the group, because any characters behind it would be read as that value.
    void shortGroup(const std::vector<TableEntry>& entries, bool last, std::vector<std::string>& result) {
        std::string group = "-";
        const std::size_t letters = 1 + below(4);
        for (std::size_t i = 0; i < letters; ++i) {
            std::size_t index = 0;
            if (below(12) == 0) {
                const char unknown = unknownShorts[below(unknownShorts.size())];
                // A minus sign right after the first would make the word a long option or "--".
                group += group == "-" && unknown == '-' ? '=' : unknown;
                continue;
            }
            if (below(12) == 0) {
                group += 'h';
                continue;
            }
            if (!pick(entries, index)) continue;
            group += entries[index].option.shortName;
            if (!entries[index].option.takesValue) continue;
            // The rest of the word is the value, or else the next word.
            if (below(2) == 0) {
                // An empty value() leaves the letter at the end of the word, so the option takes
                // the next word instead, or lacks its argument if none follows.
                group += value();
                result.push_back(group);
            } else {
                result.push_back(group);
                if (!last || below(2) == 0) result.push_back(value());
            }
            return;
        }
        // If no letter was added the group is still "-", which would be a free argument, so it is
        // dropped.
        if (group.size() > 1) result.push_back(group);
    }

    std::mt19937 random;
    std::string unknownShorts;
    std::vector<bool> used;
};

std::string describeTable(const std::vector<TableEntry>& entries) {
    std::string text;
    for (const TableEntry& entry : entries) {
        text += std::string(" -") + entry.option.shortName + "/--" + entry.option.longName +
                (entry.option.takesValue ? " <value>" : "") + (entry.multiple ? " (multiple)" : "") + ";";
    }
    return text;
}

// The quotes keep an empty word and a word with a blank in it recognisable in the trace.
std::string describeWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += " '" + word + "'";
    return text;
}

// One variable per table entry: a flag or a text variable, which accepts any value.
struct Variables {
    // Both vectors get one slot per entry, null in the one that does not apply, so an index means
    // the same option here, in the table and in the getopt events. The parser's registry holds
    // plain pointers to variables, so each lives on the heap, where a growing vector does not move
    // it.
    explicit Variables(const std::vector<TableEntry>& entries) {
        for (const TableEntry& entry : entries) {
            const std::string shortName(1, entry.option.shortName);
            if (entry.option.takesValue) {
                texts.push_back(std::make_unique<Variable<std::string>>(entry.option.longName, shortName, "", false,
                                                                        entry.multiple));
                flags.push_back(nullptr);
            } else {
                flags.push_back(
                    std::make_unique<Variable<bool>>(entry.option.longName, shortName, "", false, entry.multiple));
                texts.push_back(nullptr);
            }
        }
    }

    // Every value a variable received, in order; a flag's as "1".
    std::vector<std::string> values(std::size_t index) const {
        // getValue() gives the first value and getValues() the later ones: for an option given
        // three times, one and two.
        std::vector<std::string> result;
        if (texts[index] && texts[index]->isSet()) {
            result.push_back(texts[index]->getValue());
            for (const std::string& value : texts[index]->getValues())
                result.push_back(value);
        }
        if (flags[index] && flags[index]->isSet()) {
            result.push_back(flags[index]->getValue() ? "1" : "0");
            for (const bool value : flags[index]->getValues())
                result.push_back(value ? "1" : "0");
        }
        return result;
    }

    std::vector<std::unique_ptr<Variable<std::string>>> texts;
    std::vector<std::unique_ptr<Variable<bool>>> flags;
};

// "option '--size' requires an argument" becomes "option '' requires an argument": the kind of the outcome.
std::string withoutQuotedName(const std::string& error) {
    const std::size_t open = error.find('\'');
    // Without a quote, `open` is npos and open + 1 wraps to 0; this search then finds nothing
    // either, and the text is returned unchanged.
    const std::size_t close = error.find('\'', open + 1);
    if (open == std::string::npos || close == open) return error;
    return error.substr(0, open + 1) + error.substr(close);
}

using GnuDifferentialTest = ParserStateTest;

TEST_F(GnuDifferentialTest, RandomCommandLinesParseAsGetoptLongParsesThem) {
    if (!glibcGetoptAvailable()) GTEST_SKIP() << "the reference is glibc's getopt_long; this C library is not glibc";
    Parser::setDialect(ArgDialect::Gnu);
    Parser::setErrorOnFlag(true);
    std::map<std::string, int> outcomes; // how often each kind of result came up
    for (std::uint32_t seed = 1; seed <= 4000; ++seed) {
        CommandLineGenerator generator(seed);
        const std::vector<TableEntry> entries = generator.table();
        const std::vector<std::string> words = generator.words(entries);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", table" + describeTable(entries) + " words" +
                     describeWords(words));

        std::vector<GetoptOption> options;
        for (const TableEntry& entry : entries)
            options.push_back(entry.option);
        const GetoptRun reference = runGlibcGetopt(options, words);

        // Made anew for each seed and before parse(), which is not handed them but finds them
        // through the parser's process-wide state. They go away at the end of the loop body, so
        // values and options of one table do not reach the next.
        Variables variables(entries);
        ArgumentList freeArguments;
        const bool succeeded = parse(words) == SUCCESS;
        ASSERT_EQ(succeeded, reference.succeeded) << Parser::getLastParserError() << " / " << reference.error;
        ASSERT_EQ(Parser::getLastParserError(), succeeded ? std::string() : reference.error);
        bool help = false;
        std::vector<std::vector<std::string>> expected(entries.size());
        for (const GetoptEvent& event : reference.events) {
            // The index one past the table stands for the help option, which has no TableEntry.
            if (event.option == entries.size()) {
                help = true;
            } else {
                expected[event.option].push_back(entries[event.option].option.takesValue ? event.value : "1");
            }
        }
        // Compared after a failure too: what was given before the faulty word must have been
        // stored just as getopt reported it.
        for (std::size_t index = 0; index < entries.size(); ++index)
            ASSERT_EQ(variables.values(index), expected[index]) << "--" << entries[index].option.longName;
        ASSERT_EQ(Parser::wasHelpSet(), help);
        if (succeeded) {
            ASSERT_EQ(std::vector<std::string>(freeArguments.begin(), freeArguments.end()), reference.freeArguments);
        }
        ++outcomes[succeeded ? "success" : withoutQuotedName(reference.error)];
    }
    // The generator must reach every outcome, or the comparison proves less than it claims.
    for (const char* kind :
         {"success", "unrecognized option ''", "invalid option -- ''", "option requires an argument -- ''",
          "option '' requires an argument", "option '' doesn't allow an argument"}) {
        // operator[] adds a zero for a kind that never came up, so that kind fails here and still
        // appears in the printed list.
        EXPECT_GT(outcomes[kind], 20) << kind;
    }
    for (const auto& [kind, count] : outcomes)
        std::printf("%6d  %s\n", count, kind.c_str());
}

} // namespace
} // namespace argParserTests
