// SPDX-License-Identifier: MIT
// Staggered connection attempts: the order of families, falling over from an address that does not answer or
// refuses, and the time-out over all attempts.
#include "lumoTestSupport.hpp"

#include "connectRace.hpp"
#include "endpointAccess.hpp"
#include "platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace lumoUtils;
using namespace lumoUtils::sockets::detail;
using lumoUtils::sockets::AddressFamily;
using lumoUtils::sockets::Endpoint;

Endpoint at(const char* text) {
    Endpoint endpoint;
    EXPECT_EQ(Endpoint::parse(text, endpoint), SUCCESS) << text;
    return endpoint;
}

TEST(InterleaveFamilies, AlternatesIPv6FirstKeepingEachFamilysOrder) {
    const std::vector<Endpoint> given = {at("10.0.0.1:1"), at("10.0.0.2:1"), at("10.0.0.3:1"), at("[::a]:1"),
                                         at("[::b]:1")};
    const std::vector<Endpoint> expected = {at("[::a]:1"), at("10.0.0.1:1"), at("[::b]:1"), at("10.0.0.2:1"),
                                            at("10.0.0.3:1")};
    EXPECT_EQ(interleaveFamilies(given), expected);
    EXPECT_EQ(interleaveFamilies({at("10.0.0.1:1")}), std::vector<Endpoint>{at("10.0.0.1:1")});
}

// Loopback sockets made with the platform layer, closed at the end of the test.
class ConnectRace : public ::testing::Test {
protected:
    void SetUp() override { startupForTcp(); }
    void TearDown() override {
        for (const Handle handle : handles)
            closeHandle(handle);
    }

    // A listener that never accepts; 0 as its port on failure.
    Endpoint listener(int backlog) {
        const Handle handle = openTcp();
        Endpoint local;
        if (handle == invalidHandle) return local;
        handles.push_back(handle);
        if (bindTo(handle, Endpoint::loopback(0)) != 0 || listenOn(handle, backlog) != 0 ||
            !localEndpoint(handle, local))
            return Endpoint();
        return local;
    }

    // A listener whose queue of pending connections is full, so a further connect gets no answer; empty when this
    // system answers anyway.
    Endpoint silentListener() {
        const Endpoint full = listener(0);
        for (int i = 0; full.valid() && i < 8; ++i) {
            const ConnectOutcome probe = connectFirst({full}, 300, 250);
            if (probe.error == TIMEOUT) return full;
            if (probe.error != SUCCESS) break;
            handles.push_back(probe.handle);
        }
        return Endpoint();
    }

    // A port nobody listens on.
    Endpoint refusingAddress() {
        Endpoint closed = listener(1);
        const Handle handle = handles.back();
        handles.pop_back();
        closeHandle(handle);
        return closed;
    }

    std::vector<Handle> handles;
};

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(ConnectRace, FallsOverFromASilentAddressAfterTheStagger) {
    const Endpoint silent = silentListener();
    if (!silent.valid()) GTEST_SKIP() << "this system answers connects beyond a full listen queue";
    const Endpoint good = listener(8);
    ASSERT_TRUE(good.valid());
    const Clock::time_point start = Clock::now();
    const ConnectOutcome outcome = connectFirst({silent, good}, 5000, 250);
    const long long took = millisecondsSince(start);
    ASSERT_EQ(outcome.error, SUCCESS);
    handles.push_back(outcome.handle);
    Endpoint peer;
    ASSERT_TRUE(peerEndpoint(outcome.handle, peer));
    EXPECT_EQ(peer, good);
    // The second attempt waited for the stagger, since the first neither connected nor failed.
    EXPECT_GE(took, 240);
}

TEST_F(ConnectRace, RefusedAttemptsGiveWayAndTheLastErrorIsReported) {
    const Endpoint refused = refusingAddress();
    const Endpoint good = listener(8);
    ASSERT_TRUE(refused.valid() && good.valid());
    ConnectOutcome outcome = connectFirst({refused, refused, good}, 5000, 250);
    ASSERT_EQ(outcome.error, SUCCESS);
    handles.push_back(outcome.handle);
    Endpoint peer;
    ASSERT_TRUE(peerEndpoint(outcome.handle, peer));
    EXPECT_EQ(peer, good);

    outcome = connectFirst({refused, refused}, 5000, 250);
    EXPECT_EQ(outcome.error, CONNECTION_FAILED);
    EXPECT_EQ(outcome.handle, invalidHandle);
}

TEST_F(ConnectRace, TimeOutCoversEveryAttempt) {
    const Endpoint silent = silentListener();
    if (!silent.valid()) GTEST_SKIP() << "this system answers connects beyond a full listen queue";
    const Clock::time_point start = Clock::now();
    const ConnectOutcome outcome = connectFirst({silent, silent, silent}, 400, 250);
    EXPECT_EQ(outcome.error, TIMEOUT);
    EXPECT_EQ(outcome.handle, invalidHandle);
    EXPECT_GE(millisecondsSince(start), 390);
    EXPECT_EQ(connectFirst({silent}, 0, 250).error, TIMEOUT);
}

} // namespace
