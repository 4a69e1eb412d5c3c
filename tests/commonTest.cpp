// SPDX-License-Identifier: MIT
#include <lumoUtils/common.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

namespace {

using lumoUtils::LumoError;

// The fixed 32-bit underlying type keeps the size of a stored result the same on each platform; a
// wider or unsigned type would stop the build here.
static_assert(std::is_same_v<std::underlying_type_t<LumoError>, std::int32_t>);
static_assert(lumoUtils::SUCCESS == lumoUtils::LumoError::SUCCESS, "both spellings name the same value");

struct NumberCase {
    LumoError value;
    std::int32_t number;
};

// Stored results and peers compare against these numbers, so they may never move.
constexpr NumberCase kNumbers[] = {
    {lumoUtils::SUCCESS, 0},
    {lumoUtils::NOT_READY, 1},
    {lumoUtils::TIMEOUT, 2},
    {lumoUtils::WRONG_PARAMETERS, 3},
    {lumoUtils::INVALID_USAGE, 4},
    {lumoUtils::IN_PROGRESS, 5},
    {lumoUtils::WRONG_SYNTAX, 7},
    {lumoUtils::FILE_NOT_FOUND, 8},
    {lumoUtils::OUT_OF_MEMORY, 9},
    {lumoUtils::INVALID_IP, 10},
    {lumoUtils::INVALID_PORT, 11},
    {lumoUtils::ADDRESS_IN_USE, 12},
    {lumoUtils::CONNECTION_FAILED, 13},
    {lumoUtils::NOT_CONNECTED, 14},
    {lumoUtils::VALUE_NOT_FOUND, 15},
    {lumoUtils::UNKNOWN, 17},
};

// Being constexpr, this loop runs inside the static_assert below, so a changed number stops the
// build before a test can run.
constexpr bool allNumbersMatch() {
    for (const auto& c : kNumbers) {
        if (static_cast<std::int32_t>(c.value) != c.number) return false;
    }
    return true;
}
static_assert(allNumbersMatch());

TEST(LumoErrorTest, ValuesCompareWithPlainNumbers) {
    for (const auto& c : kNumbers) {
        // There is no cast here on purpose: the comparison compiles only while the enum converts
        // implicitly to an integer, which a scoped enum would not do.
        EXPECT_TRUE(c.value == c.number) << c.number;
        // 6 and 16 are gaps in the numbering, and the table must not fill them.
        EXPECT_NE(c.number, 6);
        EXPECT_NE(c.number, 16);
    }
    // The entries are 0 to 5, 7 to 15 and 17, so 6 + 9 + 1 = 16. A row added to the table needs
    // this count raised too.
    EXPECT_EQ(std::size(kNumbers), 16u);
}

TEST(LumoErrorTest, QualifiedAndUnqualifiedSpellingsAreInterchangeable) {
    LumoError result = lumoUtils::LumoError::VALUE_NOT_FOUND;
    EXPECT_EQ(result, lumoUtils::VALUE_NOT_FOUND);
    EXPECT_EQ(result, 15);
    result = lumoUtils::INVALID_USAGE;
    EXPECT_EQ(result, lumoUtils::LumoError::INVALID_USAGE);
}

} // namespace
