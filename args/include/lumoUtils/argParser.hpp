// SPDX-License-Identifier: MIT
// Command-line options for lumoUtils programs: self-registering typed variables, the parser, help lines and the list
// of free arguments.
#pragma once

#include <lumoUtils/common.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumoUtils::argParser {

class BasicVariable;
class ArgumentList;

namespace detail {
struct ParserAccess; // the library's own tests use it to look at the registry; nothing else defines it
struct GnuParse;     // the Gnu dialect's parse, inside the library
} // namespace detail

/// The command-line syntax that `Parser::parseArguments` reads; see `Parser` for both.
enum class ArgDialect {
    Exact, ///< Whole words only: `--name value`, `-n value`; the setting at load.
    Gnu,   ///< As glibc's getopt_long with permutation, without abbreviated long names.
};

/// The process-wide parser. It has only static members: the registry of variables, the help lines, the list that
/// receives free arguments and the outcome of the last parse all live as long as the process.
///
/// Command-line syntax, matched against the variables in the order they were registered:
/// - `--name` matches the variable whose long name is `name`, `-n` the one whose short name is `n` (whole,
///   case-sensitive texts; an empty short name never matches). There is no `--name=value` form, no grouping of
///   short names and no `--` that ends the options.
/// - A variable that is not a flag takes the next argument as its value, whatever it looks like (`-5` included).
///   A flag (`Variable<bool>`) takes the next argument only when it does not begin with `-`; otherwise it receives
///   the text "1". So `-v photo.jpg` hands photo.jpg to the flag, which rejects it: put a flag last or before
///   another option, or give its value (`-v true`).
/// - `--help` and `-h`, when no variable claims them, only note that help was asked for (`wasHelpSet`).
/// - Every other argument that is not empty, `-` alone included, is a free argument and is appended to the
///   registered list.
///
/// That is the Exact dialect, the one in use at load. `setDialect(ArgDialect::Gnu)` switches every later parse to
/// the syntax of GNU programs (glibc's getopt_long with argument permutation), except that long names are never
/// abbreviated. A variable is a flag when `isBool()` is true; short options are the variables whose short name is
/// one byte.
/// - A variable whose short name is longer than one byte matches only the whole word `-` + that name; this is tried
///   before the forms below.
/// - `--` alone ends the options: every later word is a free argument. `-` alone and the empty word are free
///   arguments, and so is every word that does not begin with `-`, wherever it stands (options may follow).
/// - `--name` names the variable whose long name is exactly `name`. A flag is set (its `setValue("1")`); a flag
///   given `--name=text` fails. Any other variable takes the text after the first `=`, or without `=` the next
///   word, whatever it is (`-5` and `--x` included).
/// - `-abc` names the short options a, b and c in turn: each flag is set and the scan goes on; a variable that
///   takes a value takes the rest of the word when there is one (`-ofile`, `-vofile`), otherwise the next word.
/// - `--help` and `-h` (also inside a group, as in `-vh`), when no variable has those names, note that help was
///   asked for, as in Exact; `--help=text` fails as for any flag.
/// - With `setErrorOnFlag(false)`, an option word that holds an unknown name is a free argument, kept whole; none
///   of its letters take effect (`-vx` with no short option x does not set v).
/// - Repeats, required variables, conversions and the free-argument list follow the Exact rules, and what a parse
///   leaves behind is the same; only the descriptions differ (see `parseArguments`).
///
/// Thread safety: nothing is locked. Constructing and destroying variables and argument lists, parsing and reading
/// the results must happen on one thread at a time.
class LUMO_ARGPARSER_API Parser {
public:
    Parser() = delete;

    /// Parses `count` arguments from `argv[0]` on; none of them is taken for the program's name, so pass
    /// `argv + 1, argc - 1` to skip it. Before reading any argument it calls `prepareForParse` on every registered
    /// variable, empties the last error and clears the help note. The parse stops at the first problem; values
    /// stored before it stay stored (nothing is rolled back). The variables' `prepareForParse` and `setValue` run on
    /// the calling thread, during this call.
    ///
    /// Returns SUCCESS, or INVALID_USAGE with one of these descriptions in `getLastParserError()`:
    /// - "argument -<arg> not registered!" for an option that matches no variable while errors on unknown options
    ///   are on (`<arg>` is the option without its first minus sign, so `--x` reads "argument --x not registered!");
    /// - "<value> is not a valid value for variable <arg>" when the variable rejects its value;
    /// - "<arg> requires a value: --<long> <value> or -<short> <value>" when a variable that needs a value is the
    ///   last argument;
    /// - "variable <arg> doesn't support multiple arguments" when a variable without `multiple` is given twice in
    ///   one parse (flags included); the repeated value has been stored in `getValues()` before the parse fails;
    /// - "parsing empty string not possible!" for an empty argument;
    /// - "Variable <long> required, but not set." when a required variable has never received a value (the first
    ///   such variable in registration order);
    /// - an empty description for a free argument (or, with `setErrorOnFlag(false)`, an unknown option) while no
    ///   list is registered.
    ///
    /// In the Gnu dialect every failure also returns INVALID_USAGE, with one of these descriptions (the first four
    /// are glibc's own texts without the program-name prefix, so a program can print "prog: " + text as GNU tools
    /// do). `--NAME` is the variable's long name with two minus signs, also when it was given by its short name; a
    /// variable without a long name is named `-` + its short name instead:
    /// - "unrecognized option '<word>'" for a `--` word whose name matches no variable (the word as written, with
    ///   any "=text");
    /// - "invalid option -- 'C'" for a byte C of a short-option word that names no variable;
    /// - "option '--NAME' requires an argument" when no value is left for a variable given by its long name (a
    ///   short name longer than one byte reads "option '-<short>' requires an argument"), and
    ///   "option requires an argument -- 'C'" for one given by the short option C;
    /// - "option '--NAME' doesn't allow an argument" for `--NAME=text` on a flag;
    /// - "invalid value 'TEXT' for option '--NAME'" when the variable rejects TEXT;
    /// - "option '--NAME' may be given only once" for a repeat without `multiple` (the repeated value has been
    ///   stored first, as in Exact);
    /// - "option '--NAME' is required" for the first required variable, in registration order, left unset;
    /// - "unexpected argument 'TEXT'" for a free argument (or, with `setErrorOnFlag(false)`, an unknown option
    ///   word) while no list is registered. The empty word is such a free argument, not a failure of its own.
    ///
    /// The registered free-argument list is unregistered at the end of the parse, except after an empty argument
    /// (Exact only) and after a missing required variable, which leave it registered. What was appended to it stays
    /// there. `argv` must hold `count` zero-terminated texts; the parse reads them and never keeps a pointer. A null
    /// element counts as an empty argument and a null `argv` as no arguments. A count of 0 or less parses nothing
    /// and only checks the required variables.
    static LumoError parseArguments(const char* const argv[], std::int32_t count);

    /// As above, for the `char* argv[]` that `main` receives; the texts are never changed.
    static LumoError parseArguments(char* argv[], std::int32_t count);

    /// Selects the syntax of every later parse (see the class comment); the setting at load is ArgDialect::Exact.
    /// It is process-wide like the rest of the parser's state and may be changed between parses.
    static void setDialect(ArgDialect dialect);

    /// The syntax that the next parse reads.
    static ArgDialect dialect();

    /// Makes `list` the receiver of the free arguments of the next parse (null: no receiver), replacing any
    /// earlier registration. The list stays the caller's, is not cleared (free arguments are appended after what
    /// it holds) and must outlive its registration.
    static void registerArgumentsVector(std::vector<std::string>* list);

    /// With `enabled` true (the setting at load), an option that matches no variable fails the parse; with false it
    /// is treated as a free argument, kept whole with its minus signs. The setting holds for every later parse.
    static void setErrorOnFlag(bool enabled);

    /// True when the last parse met `--help` or `-h` (unclaimed by a variable) before it ended, even if it failed.
    static bool wasHelpSet();

    /// The description of the problem that ended the last parse; empty after SUCCESS and before the first parse.
    static std::string getLastParserError();

    /// Adds `line.second` under the key `line.first` unless a line with that key exists already (then the new line
    /// is dropped). A variable's line should use its long name as the key: destroying a registered variable erases
    /// the line under its long name. No variable adds a line by itself.
    static void addHelpTextLine(const std::pair<std::string, std::string>& line);

    /// All help lines, ordered by key (byte order, unsigned, a prefix before longer keys), joined by "\n" with no
    /// line feed after the last line. Empty when there are no lines.
    static std::string getHelpText();

    /// A help text generated from the registered variables, one entry per variable in registration order, then the
    /// lines of `getHelpText()`. Every line ends with "\n". An entry reads "  -s, --size <value>  description":
    /// "-s, " only for a one-byte short name, " <value>" only for a variable that is not a flag. A variable without
    /// a long name shows its short name alone (`-s` or `-sz`); one with neither name is left out. The descriptions
    /// start in one column, two blanks after the longest option text but no further right than `width / 2`; an
    /// option text that reaches that column puts its description on the next line. Descriptions are wrapped at
    /// blanks so that lines stay within `width` bytes, except where one word is longer than the room (it is never
    /// split); a line feed in a description starts a new line in the same column.
    static std::string formatHelp(std::size_t width = 80);

private:
    friend class BasicVariable;
    friend class ArgumentList;
    friend struct detail::ParserAccess;
    friend struct detail::GnuParse;

    static std::vector<BasicVariable*> variableList;     // registered variables, not owned
    static std::map<std::string, std::string> helpTexts; // help lines by key
    static std::vector<std::string>* arguments;          // receiver of free arguments, not owned, may be null
    static std::string error;                            // description of the last failure
    static bool errorOnFlag;                             // unknown options fail the parse
    static bool help;                                    // the last parse met a help option
    static ArgDialect syntax;                            // the dialect of the next parse
};

/// The base of every command-line variable. Constructing one registers it with the parser; destroying it takes a
/// registration out again. Variables belong to the application; the parser only refers to them, so a variable
/// must not be destroyed during a parse.
///
/// Identity: variables are known by their long name. Two live variables may share one; `--name` then always goes to
/// the one registered first, and within one parse the two count as one variable when a repeat is checked.
class LUMO_ARGPARSER_API BasicVariable {
public:
    /// Stores the long name (given as `--longName`), the short name (`-shortName`, empty for none), the free text
    /// `about` and the settings, then appends the variable to the registry. `mustBeSet`: the parse fails unless the
    /// variable receives a value (`isRequired`). `mayRepeat`: it may be given more than once in one parse
    /// (`canHaveMultiple`). No help line is added. Nothing is checked: an empty or duplicate name is registered as
    /// it is.
    BasicVariable(const std::string& longName, const std::string& shortName, const std::string& about, bool mustBeSet,
                  bool mayRepeat);

    /// Copies every field, whether a value was set included. The copy is not registered.
    BasicVariable(const BasicVariable& other);

    /// Copies every field, whether a value was set included. Registrations do not change.
    BasicVariable& operator=(const BasicVariable& other);

    /// Takes a registration out: this variable's own entry when it is registered; otherwise (a copy) the first
    /// entry that bears its long name, so the copied variable stops being parsed. When an entry was removed, the
    /// help line under the long name is erased too. No entry ever refers to a destroyed variable.
    virtual ~BasicVariable();

    std::string getLongname() const;    ///< The long name, given as `--longname`.
    std::string getShortname() const;   ///< The short name, given as `-shortname`; empty when there is none.
    bool isRequired() const;            ///< Whether the parse fails when this variable receives no value.
    bool isSet() const;                 ///< Whether a parse has ever accepted a value for it (never reset).
    bool canHaveMultiple() const;       ///< Whether it may be given more than once in one parse.
    std::string getDescription() const; ///< The free text given at construction (a copy).

    /// True for a flag, whose value may be left out on the command line.
    virtual bool isBool() const = 0;

    /// Converts `text` and stores it: into the first value while `isSet()` is false, appended to the further
    /// values once it is true. Returns false, storing nothing, when the text is not a valid value.
    virtual bool setValue(const std::string& text) = 0;

    /// Called by every parse on every registered variable, in registration order, before any argument is read.
    virtual void prepareForParse() = 0;

private:
    friend class Parser;
    friend struct detail::GnuParse;

    bool set;
    std::string longname;
    std::string shortname;
    std::string description;
    bool required;
    bool multiple;
};

namespace detail {

template <typename> inline constexpr bool alwaysFalse = false;

template <typename T>
inline constexpr bool isCharacterType =
    std::is_same<T, wchar_t>::value || std::is_same<T, char16_t>::value || std::is_same<T, char32_t>::value;

} // namespace detail

/// The conversion of a command-line text into a value of type T that `Variable<T>::setValue` uses:
/// `static bool convert(const std::string& text, T& result)` stores the value into `result` and returns true, or
/// returns false (leaving `result` alone) when the text is not a valid value. Each accepts the whole text or nothing:
/// - `char`: exactly one byte.
/// - `std::string`: any text, the empty one included, unchanged.
/// - `bool`: "true" or "false" in any letter case, or an integer that reads as 0 or 1 (leading white space, a sign
///   and leading zeros allowed: " 1", "+1", "00"); nothing may follow the number.
/// - every other integer type (`int`, `unsigned`, `std::int64_t`, `std::uint8_t`, ...): decimal digits, with an
///   optional `+` or `-` for signed types only (no sign at all for unsigned ones); no blanks, no base prefix, and
///   the value must lie within the type's range. `signed char` and `unsigned char` (`std::int8_t`, `std::uint8_t`)
///   are numbers here; only `char` is a character.
/// - `float`, `double`: an optional `+` or `-`, digits with an optional decimal point and an optional exponent
///   (`1`, `-0.5`, `.5`, `2.`, `6.02e23`), read the same in every locale; no blanks, no hexadecimal form. Infinity,
///   NaN, values beyond the type's range and values so small that they would read as zero (`1e-400`) are rejected;
///   others are rounded to the nearest representable value (zero itself, `0` or `0e5`, is accepted).
/// The conversions for `char`, `std::string`, `bool`, `float` and `double` are built into the library; the integer
/// ones are defined here. For a type of its own an application specialises this template in namespace
/// `lumoUtils::argParser`; without a specialisation, using `Variable` with such a type does not compile.
template <typename T> struct TextConversion {
    static bool convert(const std::string& text, T& result) noexcept {
        static_assert(std::is_integral<T>::value && !detail::isCharacterType<T>,
                      "no text conversion for this type: specialise lumoUtils::argParser::TextConversion");
        using Magnitude = unsigned long long;
        std::string::size_type position = 0;
        bool negative = false;
        if constexpr (std::is_signed<T>::value) {
            if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
                negative = text[0] == '-';
                position = 1;
            }
        }
        if (position == text.size()) return false;
        const Magnitude maximum = static_cast<Magnitude>(std::numeric_limits<T>::max());
        const Magnitude limit = negative ? maximum + 1u : maximum;
        Magnitude magnitude = 0;
        for (; position < text.size(); ++position) {
            const char digitChar = text[position];
            if (digitChar < '0' || digitChar > '9') return false;
            const auto digit = static_cast<Magnitude>(digitChar - '0');
            if (magnitude > (limit - digit) / 10u) return false;
            magnitude = magnitude * 10u + digit;
        }
        if (negative && magnitude != 0) {
            // Built as -(m - 1) - 1 so that the type's minimum does not overflow on the way.
            result = static_cast<T>(-static_cast<T>(magnitude - 1u) - 1);
        } else {
            result = static_cast<T>(magnitude);
        }
        return true;
    }
};

template <> struct LUMO_ARGPARSER_API TextConversion<char> {
    static bool convert(const std::string& text, char& result);
};
template <> struct LUMO_ARGPARSER_API TextConversion<std::string> {
    static bool convert(const std::string& text, std::string& result);
};
template <> struct LUMO_ARGPARSER_API TextConversion<bool> {
    static bool convert(const std::string& text, bool& result);
};
template <> struct LUMO_ARGPARSER_API TextConversion<float> {
    static bool convert(const std::string& text, float& result);
};
template <> struct LUMO_ARGPARSER_API TextConversion<double> {
    static bool convert(const std::string& text, double& result);
};

/// A command-line variable holding values of type T, converted from the command line by `TextConversion<T>` (see
/// there for the accepted forms). `Variable<bool>` is a flag: its value may be left out and then reads "1".
///
/// `getValue` gives the first value accepted (or the initial value), `getValues` those accepted after it, in
/// command-line order; values persist across parses (`prepareForParse` does nothing). T must be default
/// constructible and copyable.
///
/// Example:
///     lumoUtils::argParser::Variable<int> size("size", "s", "image size in pixels", true);
///     lumoUtils::argParser::Variable<bool> verbose("verbose", "v", "print every step");
template <typename T> class Variable : public BasicVariable {
public:
    /// Registers the variable (see `BasicVariable`) with `initialValue` as its value until a parse sets one.
    Variable(const std::string& longName, const std::string& shortName, const std::string& about,
             bool mustBeSet = false, bool mayRepeat = false, T initialValue = T())
        : BasicVariable(longName, shortName, about, mustBeSet, mayRepeat), value(std::move(initialValue)) {}

    /// The first value accepted, or the initial value while none was. Valid as long as the variable lives.
    const T& getValue() const { return value; }

    /// The values accepted after the first one, in command-line order. Valid as long as the variable lives.
    const std::vector<T>& getValues() const { return values; }

    /// True only for `Variable<bool>`.
    bool isBool() const override { return std::is_same<T, bool>::value; }

    /// Converts `text` with `TextConversion<T>` and, when it is valid, stores it by `store`'s rule.
    bool setValue(const std::string& text) override {
        T converted{};
        if (!TextConversion<T>::convert(text, converted)) return false;
        store(std::move(converted));
        return true;
    }

    /// Does nothing: values stay from one parse to the next.
    void prepareForParse() override {}

protected:
    /// The storage rule: `converted` replaces the value while `isSet()` is false and is appended to the further
    /// values once it is true.
    void store(T converted) {
        if (!isSet()) {
            value = std::move(converted);
        } else {
            values.push_back(std::move(converted));
        }
    }

private:
    T value;
    std::vector<T> values;
};

/// The list that receives the free arguments. Constructing one makes it the parser's receiver, replacing any
/// earlier one. It stays the receiver until a parse unregisters it (see `Parser::parseArguments`), another list
/// is constructed or `registerArgumentsVector` is called, or any `ArgumentList` is destroyed; it is never
/// registered again, so each parse that collects free arguments needs a new list. It keeps its strings after
/// that and owns them.
class LUMO_ARGPARSER_API ArgumentList {
public:
    using value_type = std::string;
    using size_type = std::vector<std::string>::size_type;
    using reference = std::string&;
    using const_reference = const std::string&;
    using iterator = std::vector<std::string>::iterator;
    using const_iterator = std::vector<std::string>::const_iterator;
    using reverse_iterator = std::vector<std::string>::reverse_iterator;
    using const_reverse_iterator = std::vector<std::string>::const_reverse_iterator;

    /// An empty list, registered as the receiver of free arguments.
    ArgumentList();
    /// Copies the strings; the copy is not registered.
    ArgumentList(const ArgumentList& other);
    /// Replaces the strings with copies of the other list's; registration does not change.
    ArgumentList& operator=(const ArgumentList& other);
    /// Leaves the parser with no receiver, whether or not this list was the registered one.
    ~ArgumentList();

    size_type size() const noexcept { return list.size(); } ///< Number of strings.
    bool empty() const noexcept { return list.empty(); }    ///< True when there is no string.

    /// Bounds-checked: throws std::out_of_range when `index` is not below `size()`.
    reference at(size_type index) { return list.at(index); }
    const_reference at(size_type index) const { return list.at(index); }
    /// Unchecked: `index` must be below `size()`.
    reference operator[](size_type index) { return list[index]; }
    const_reference operator[](size_type index) const { return list[index]; }
    /// Unchecked: the list must not be empty.
    reference front() { return list.front(); }
    const_reference front() const { return list.front(); }
    /// Unchecked: the list must not be empty.
    reference back() { return list.back(); }
    const_reference back() const { return list.back(); }

    /// Iterators over the strings in command-line order, as those of the underlying `std::vector`; the reverse ones
    /// walk from the last string to the first.
    iterator begin() noexcept { return list.begin(); }
    const_iterator begin() const noexcept { return list.begin(); }
    iterator end() noexcept { return list.end(); }
    const_iterator end() const noexcept { return list.end(); }
    const_iterator cbegin() const noexcept { return list.cbegin(); }
    const_iterator cend() const noexcept { return list.cend(); }
    reverse_iterator rbegin() noexcept { return list.rbegin(); }
    const_reverse_iterator rbegin() const noexcept { return list.rbegin(); }
    reverse_iterator rend() noexcept { return list.rend(); }
    const_reverse_iterator rend() const noexcept { return list.rend(); }
    const_reverse_iterator crbegin() const noexcept { return list.crbegin(); }
    const_reverse_iterator crend() const noexcept { return list.crend(); }

private:
    std::vector<std::string> list;
};

} // namespace lumoUtils::argParser
