// SPDX-License-Identifier: MIT
// Address conversion and host-name resolution.
#include "lumoTestSupport.hpp"

#include <lumoUtils/sockets.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using lumoUtils::sockets::convertIP;
using lumoUtils::sockets::resolveHostname;

std::uint32_t fromBytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

TEST(ConvertIP, NumericToText) {
    struct Case {
        std::uint32_t ip;
        const char* text;
    };
    const Case cases[] = {
        {fromBytes(127, 0, 0, 1), "127.0.0.1"},         {0, "0.0.0.0"},
        {fromBytes(10, 1, 2, 3), "10.1.2.3"},           {0xFFFFFFFFu, "255.255.255.255"},
        {fromBytes(192, 168, 0, 100), "192.168.0.100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(convertIP(c.ip), c.text);
    }
}

TEST(ConvertIP, TextToNumeric) {
    struct Case {
        std::string text;
        std::uint32_t ip;
    };
    const Case cases[] = {
        {"127.0.0.1", fromBytes(127, 0, 0, 1)},
        {"10.1.2.3", fromBytes(10, 1, 2, 3)},
        {"0.0.0.0", 0},
        // The system parser's short form: the last number fills the remaining bytes.
        {"127.1", fromBytes(127, 0, 0, 1)},
        // Only the bytes up to the first zero byte are read.
        {std::string("10.0.0.7\0garbage", 16), fromBytes(10, 0, 0, 7)},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"", 0xFFFFFFFFu},
        {"localhost", 0xFFFFFFFFu},
        {"256.1.1.1", 0xFFFFFFFFu},
        {"1.2.3.4.5", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(convertIP(c.text), c.ip);
    }
}

TEST(ConvertIP, ConversionsOnManyThreadsDoNotDisturbEachOther) {
    std::vector<std::thread> threads;
    // One counter per thread, so the increments need no lock; they are read only after every join.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            const std::uint32_t ip = fromBytes(10, static_cast<std::uint8_t>(t), 20, static_cast<std::uint8_t>(t));
            const std::string expected = "10." + std::to_string(t) + ".20." + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                if (convertIP(ip) != expected || convertIP(expected) != ip) ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int count : mismatches)
        EXPECT_EQ(count, 0);
}

TEST(ResolveHostname, NamesAndFailures) {
    EXPECT_EQ(resolveHostname("localhost"), fromBytes(127, 0, 0, 1));
    EXPECT_EQ(resolveHostname("127.0.0.1"), fromBytes(127, 0, 0, 1));
    // The .invalid top-level domain never resolves.
    EXPECT_EQ(resolveHostname("no-such-host.invalid"), 0xFFFFFFFFu);
    // The spaces make this an invalid host name, a different failure from the well-formed name
    // above.
    EXPECT_EQ(resolveHostname("not a host name"), 0xFFFFFFFFu);
}

} // namespace
