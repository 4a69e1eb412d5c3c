// SPDX-License-Identifier: MIT
// The key index: its keyed hash, and lookups among keys that a fixed hash would pile into one slot.
#include "keyIndex.hpp"
#include "keyHash.hpp"

#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

using lumoUtils::iniParser::IniParser;
using lumoUtils::iniParser::detail::HashKey;
using lumoUtils::iniParser::detail::KeyIndex;
using lumoUtils::iniParser::detail::sipHash;

namespace {

// A fixed key keeps the test repeatable.
const HashKey testKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

// Keys of 16 bytes that all have one std::hash value where std::hash is the 64-bit MurmurHash variant of libstdc++:
// its step per 8-byte block can be undone, so the second block can be chosen to cancel the first.
std::vector<std::string> keysCollidingInStdHash(std::size_t count) {
    using U64 = std::uint64_t;
    const U64 mul = (U64{0xc6a4a793u} << 32) + U64{0x5bd1e995u};
    U64 inverse = mul;
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - mul * inverse;
    const auto shiftMix = [](U64 v) { return v ^ (v >> 47); }; // its own inverse
    const auto block = [&](U64 k) { return shiftMix(k * mul) * mul; };
    const auto unblock = [&](U64 y) { return shiftMix(y * inverse) * inverse; };
    const U64 start = U64{0xc70f6907u} ^ (16 * mul);
    const U64 state = 0x0123456789abcdefULL;
    std::vector<std::string> keys;
    for (U64 first = 0x6161616161616161ULL; keys.size() < count; first += 0x100) {
        const U64 second = unblock((state * inverse) ^ ((start ^ block(first)) * mul));
        char bytes[16];
        std::memcpy(bytes, &first, 8);
        std::memcpy(bytes + 8, &second, 8);
        keys.emplace_back(bytes, sizeof bytes);
    }
    return keys;
}

} // namespace

TEST(IniKeyIndex, SipHashReferenceVectors) {
    // Key 00 01 .. 0f, message 00 01 .. (length - 1), SipHash-2-4, from the authors' reference vectors.
    const HashKey& key = testKey;
    const std::pair<std::size_t, std::uint64_t> vectors[] = {
        {0, 0x726fdb47dd0e0e31ULL},
        {1, 0x74f839c593dc67fdULL},
        {15, 0xa129ca6149be45e5ULL},
    };
    std::string message;
    for (int i = 0; i < 16; ++i)
        message.push_back(static_cast<char>(i));
    for (const auto& [length, expected] : vectors) {
        SCOPED_TRACE(length);
        EXPECT_EQ((sipHash<2, 4>(std::string_view(message).substr(0, length), key)), expected);
    }
}

// Keys prepared to collide in a fixed, public hash must spread in the index, so that a crafted file does not make
// every lookup walk all keys of its section; lookups among them must still find exactly their own entry.
TEST(IniKeyIndex, KeysCollidingInAFixedHashSpreadOut) {
    const std::vector<std::string> keys = keysCollidingInStdHash(2000);
    std::set<std::size_t> fixed;
    for (const auto& key : keys)
        fixed.insert(std::hash<std::string_view>{}(key));
    if (fixed.size() != 1) GTEST_SKIP() << "this standard library's std::hash is not the one these keys defeat";

    KeyIndex index(testKey);
    std::set<std::uint32_t> slots;
    for (const auto& key : keys)
        slots.insert(static_cast<std::uint32_t>(index.hashOf(key)));
    EXPECT_GE(slots.size(), keys.size() - 5);

    std::vector<IniParser::Entry> entries;
    for (const auto& key : keys) {
        ASSERT_EQ(index.find(entries, key), KeyIndex::notFound);
        entries.push_back(IniParser::Entry{"S", key, entries.size() + 1, "v"});
        index.appended(entries, index.hashOf(key));
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(index.find(entries, keys[i]), i);
    EXPECT_EQ(index.find(entries, std::string(16, 'z')), KeyIndex::notFound);
}

// Keys whose slots crowd around the end of the table, so that their probe runs wrap around: erasing them one by one
// in a scattered order must leave every other key findable, and so must moving the rest to new positions.
TEST(IniKeyIndex, ErasingFromCrowdedProbeRunsKeepsEveryOtherKey) {
    KeyIndex index(testKey);
    constexpr std::uint32_t startSlots = 64; // the table a section of 17 to 32 keys gets
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < 24; ++i) {
        const std::string key = "k" + std::to_string(i);
        const std::uint32_t slot = static_cast<std::uint32_t>(index.hashOf(key)) & (startSlots - 1);
        if (slot >= startSlots - 3 || slot <= 1) keys.push_back(key);
    }
    std::vector<IniParser::Entry> entries;
    for (const auto& key : keys) {
        entries.push_back(IniParser::Entry{"S", key, entries.size(), "v"});
        index.appended(entries, index.hashOf(key));
    }
    std::vector<bool> erased(keys.size(), false);
    const auto checkAll = [&](const std::vector<IniParser::Entry>& list, const std::vector<std::size_t>& positionOf) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            ASSERT_EQ(index.find(list, keys[i]), erased[i] ? KeyIndex::notFound : positionOf[i]) << keys[i];
    };
    std::vector<std::size_t> identity(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        identity[i] = i;
    // First the keys at the lowest slots of the crowd, so that the holes open where later runs wrapped past them.
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto slot = [&](std::size_t k) {
            return (static_cast<std::uint32_t>(index.hashOf(keys[k])) + 3) & (startSlots - 1);
        };
        return slot(a) < slot(b);
    });
    for (std::size_t step = 0; step < 16; ++step) {
        const std::size_t i = order[(step * 5) % keys.size()];
        index.erase(entries, i, index.hashOf(keys[i]));
        erased[i] = true;
        checkAll(entries, identity);
    }
    // The entries that stay move up in the list, as a section that drops its removed lines does.
    std::vector<std::uint32_t> newPosition(keys.size(), UINT32_MAX);
    std::vector<IniParser::Entry> kept;
    std::vector<std::size_t> positionOf(keys.size(), KeyIndex::notFound);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (erased[i]) continue;
        newPosition[i] = static_cast<std::uint32_t>(kept.size());
        positionOf[i] = kept.size();
        kept.push_back(entries[i]);
    }
    index.moved(newPosition, kept.size());
    checkAll(kept, positionOf);
    kept.push_back(IniParser::Entry{"S", "late", kept.size(), "v"});
    index.appended(kept, index.hashOf("late"));
    EXPECT_EQ(index.find(kept, "late"), kept.size() - 1);
}
