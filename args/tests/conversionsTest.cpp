// SPDX-License-Identifier: MIT
// The text conversions of Variable<T>: the ones built into the library (char, string, bool, float, double) and the
// integer ones of the header. This program is built with hidden visibility, as a user's program may be, so every
// type below must also link against the shared library.
#include "parserStateFixture.hpp"

#include <cstdint>
#include <limits>
#include <optional>

namespace argParserTests {
namespace {

using lumoUtils::argParser::Variable;

// Checks the text conversions through tables of texts and expected values, one row per text, with
// an empty optional for a text that must be rejected. Each test hands its tables to one shared
// checker, which builds a variable for every row and calls `setValue` directly, without a parse.
// The rows concentrate on the edges: range limits and their neighbours, signs, blanks, embedded
// zero bytes and trailing characters. The last test looks at the flag property instead of a
// conversion.
template <typename T> struct Case {
    std::string text;
    std::optional<T> expected; // nothing: the text is rejected
};

// Each text goes to a fresh variable, so the first-value rule applies; a rejected text must leave the initial
// value and the further values alone.
template <typename T> void checkCases(const std::vector<Case<T>>& cases, const T& initial) {
    for (const Case<T>& testCase : cases) {
        SCOPED_TRACE("text \"" + testCase.text + "\"");
        // Built inside the loop, so it leaves the registry again before the next row registers
        // another variable under the same name.
        Variable<T> variable("value", "v", "", false, false, initial);
        // Only the parser marks a variable as set, so after this direct call `isSet()` is still
        // false and an accepted value lands in the first value.
        const bool accepted = variable.setValue(testCase.text);
        EXPECT_EQ(accepted, testCase.expected.has_value());
        // One comparison serves both outcomes: the expected value for an accepted text, the
        // initial one for a rejected text. Choose an initial value that differs from the expected
        // ones where possible, or a missing store goes unnoticed.
        EXPECT_EQ(variable.getValue(), testCase.expected.value_or(initial));
        EXPECT_TRUE(variable.getValues().empty());
    }
}

using ConversionTest = ParserStateTest;

TEST_F(ConversionTest, CharAcceptsExactlyOneByte) {
    // The zero byte is built with an explicit length, because a plain "\0" literal would become an
    // empty string and test the wrong row.
    checkCases<char>({{"x", 'x'},
                      {"\xff", '\xff'},
                      {std::string(1, '\0'), '\0'},
                      {"", std::nullopt},
                      {"xy", std::nullopt},
                      {" x", std::nullopt}},
                     '#');
}

TEST_F(ConversionTest, StringAcceptsAnyTextUnchanged) {
    // The length 3 keeps the zero byte and the "b" behind it; without it the text would end after
    // "a". The empty text must replace "initial", which shows that it counts as a value and not as
    // a missing one.
    checkCases<std::string>({{"", std::string()},
                             {" padded ", std::string(" padded ")},
                             {std::string("a\0b", 3), std::string("a\0b", 3)},
                             {"-dash", std::string("-dash")}},
                            "initial");
}

TEST_F(ConversionTest, BoolAcceptsWordsInAnyCaseAndTheNumbersZeroAndOne) {
    // The words are compared as whole texts, so a blank on either side of "true" rejects it,
    // whereas the number is read from a stream that skips leading blanks and therefore takes " 1".
    // In the last row the zero byte is left over after the digit.
    checkCases<bool>({{"true", true},
                      {"TRUE", true},
                      {"True", true},
                      {"FALSE", false},
                      {"fAlSe", false},
                      {"1", true},
                      {"0", false},
                      {" 1", true},
                      {"+1", true},
                      {"00", false},
                      {"yes", std::nullopt},
                      {"2", std::nullopt},
                      {"-1", std::nullopt},
                      {"", std::nullopt},
                      {"1 ", std::nullopt},
                      {" true", std::nullopt},
                      {"true ", std::nullopt},
                      {"0x1", std::nullopt},
                      {std::string("1\0", 2), std::nullopt}},
                     false);
    // The initial value true must not hide a rejected "false"-looking text either.
    checkCases<bool>({{"falsey", std::nullopt}, {"0", false}}, true);
}

TEST_F(ConversionTest, SignedIntegersTakeDecimalTextWithinRange) {
    // "-0" goes through the non-negative branch, since the negative one subtracts 1 from the
    // magnitude and would wrap at zero. "1e3" and "1.0" fail at their first character that is not
    // a digit.
    checkCases<int>({{"0", 0},
                     {"42", 42},
                     {"-42", -42},
                     {"+42", 42},
                     {"007", 7},
                     {"-0", 0},
                     {"2147483647", std::numeric_limits<int>::max()},
                     {"-2147483648", std::numeric_limits<int>::min()},
                     {"2147483648", std::nullopt},
                     {"-2147483649", std::nullopt},
                     {"99999999999999999999999", std::nullopt},
                     {"", std::nullopt},
                     {"-", std::nullopt},
                     {"+", std::nullopt},
                     {"+-1", std::nullopt},
                     {"--1", std::nullopt},
                     {" 1", std::nullopt},
                     {"1 ", std::nullopt},
                     {"0x10", std::nullopt},
                     {"1e3", std::nullopt},
                     {"1.0", std::nullopt},
                     {"12a", std::nullopt}},
                    -1);
    // For "-128" the limit is 128: before the last digit 12 is compared with (128 - 8) / 10 = 12
    // and passes. For "-129" the bound is (128 - 9) / 10 = 11, so 12 is too large. The row "a"
    // shows that this type is read as a number and not as a character.
    checkCases<std::int8_t>({{"127", std::int8_t{127}},
                             {"-128", std::int8_t{-128}},
                             {"128", std::nullopt},
                             {"-129", std::nullopt},
                             {"a", std::nullopt}},
                            std::int8_t{1});
    checkCases<short>({{"-32768", short{-32768}}, {"32768", std::nullopt}}, short{1});
    checkCases<long long>({{"9223372036854775807", std::numeric_limits<long long>::max()},
                           {"-9223372036854775808", std::numeric_limits<long long>::min()},
                           {"9223372036854775808", std::nullopt},
                           {"-9223372036854775809", std::nullopt}},
                          1LL);
    // `std::int64_t` is `long` on some platforms and `long long` on others, so this may be a
    // different instantiation from the one above.
    checkCases<std::int64_t>({{"-5", std::int64_t{-5}}}, std::int64_t{0});
}

TEST_F(ConversionTest, UnsignedIntegersTakeNoSign) {
    // The sign branch is compiled for signed types only; here "-" and "+" reach the digit loop and
    // are rejected there, even in "-0".
    checkCases<unsigned>({{"0", 0u},
                          {"4294967295", std::numeric_limits<unsigned>::max()},
                          {"4294967296", std::nullopt},
                          {"-1", std::nullopt},
                          {"-0", std::nullopt},
                          {"+1", std::nullopt},
                          {"", std::nullopt}},
                         7u);
    checkCases<std::uint8_t>({{"255", std::uint8_t{255}}, {"256", std::nullopt}}, std::uint8_t{1});
    // The range is tested before the multiplication, so the widest type cannot wrap. With the
    // final 6 of the second text the bound is 1844674407370955160, one less than the magnitude so
    // far. The third text is the maximum with one more digit.
    checkCases<unsigned long long>({{"18446744073709551615", std::numeric_limits<unsigned long long>::max()},
                                    {"18446744073709551616", std::nullopt},
                                    {"184467440737095516150", std::nullopt}},
                                   1ULL);
    checkCases<std::size_t>({{"12", std::size_t{12}}}, std::size_t{0});
}

TEST_F(ConversionTest, FloatingPointTakesFiniteDecimalText) {
    // "1e", "1,5" and "0x1p3" each begin with a readable number, so they are rejected for what
    // remains after it. "1e-400" is reported as out of range, while "0e999" is a true zero and
    // passes.
    checkCases<double>({{"1.5", 1.5},
                        {"-0.5", -0.5},
                        {"+2", 2.0},
                        {".5", 0.5},
                        {"2.", 2.0},
                        {"6.02e23", 6.02e23},
                        {"1E-3", 1e-3},
                        {"0", 0.0},
                        {"1e308", 1e308},
                        {"1e309", std::nullopt},
                        {"1e-400", std::nullopt},
                        {"0e999", 0.0},
                        {"-1e309", std::nullopt},
                        {"inf", std::nullopt},
                        {"-infinity", std::nullopt},
                        {"nan", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"+-1", std::nullopt},
                        {"++1", std::nullopt},
                        {" 1", std::nullopt},
                        {"1 ", std::nullopt},
                        {"1,5", std::nullopt},
                        {"0x1p3", std::nullopt},
                        {"1e", std::nullopt},
                        {"e5", std::nullopt}},
                       -7.0);
    // "1e39" and "1e-50" would both fit a double, so these rows show that the text is read
    // directly as a float and not narrowed afterwards.
    checkCases<float>(
        {{"0.25", 0.25f}, {"3.4e38", 3.4e38f}, {"1e39", std::nullopt}, {"1e-50", std::nullopt}, {"abc", std::nullopt}},
        -7.0f);
}

TEST_F(ConversionTest, OnlyBoolIsAFlag) {
    // The answer depends on the type alone, so temporaries without any value are enough; each one
    // unregisters at the end of its statement.
    EXPECT_TRUE(Variable<bool>("a", "", "").isBool());
    EXPECT_FALSE(Variable<char>("b", "", "").isBool());
    EXPECT_FALSE(Variable<std::string>("c", "", "").isBool());
    EXPECT_FALSE(Variable<int>("d", "", "").isBool());
    EXPECT_FALSE(Variable<double>("e", "", "").isBool());
}

} // namespace
} // namespace argParserTests
