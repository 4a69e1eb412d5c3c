// SPDX-License-Identifier: MIT
// Endpoint text of both families, its canonical forms, and resolving names to endpoints.
#include "lumoTestSupport.hpp"

#include <lumoUtils/endpoint.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using lumoUtils::sockets::AddressFamily;
using lumoUtils::sockets::Endpoint;
using lumoUtils::sockets::resolve;
using namespace lumoUtils;

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one. On a failure the text is reported and the caller goes on with whatever endpoint it
// gets.
Endpoint parsed(const std::string& text) {
    Endpoint endpoint;
    EXPECT_EQ(Endpoint::parse(text, endpoint), SUCCESS) << text;
    return endpoint;
}

// A null `address` or `shown` means that the text is not compared. The row with a zone needs this,
// since a zone may be written as an interface name, which differs between machines.
struct ValidCase {
    const char* text;
    AddressFamily family;
    const char* address; // canonical
    std::uint16_t port;
    const char* shown; // toString()
};

TEST(EndpointParse, ValidFormsAndTheirCanonicalText) {
    const ValidCase cases[] = {
        {"203.0.113.7:80", AddressFamily::IPv4, "203.0.113.7", 80, "203.0.113.7:80"},
        {"0.0.0.0:0", AddressFamily::IPv4, "0.0.0.0", 0, "0.0.0.0:0"},
        {"255.255.255.255:65535", AddressFamily::IPv4, "255.255.255.255", 65535, "255.255.255.255:65535"},
        {"[2001:db8::1]:80", AddressFamily::IPv6, "2001:db8::1", 80, "[2001:db8::1]:80"},
        {"[2001:0DB8:0000:0000:0000:0000:0000:0001]:443", AddressFamily::IPv6, "2001:db8::1", 443, "[2001:db8::1]:443"},
        {"[::]:0", AddressFamily::IPv6, "::", 0, "[::]:0"},
        {"[::1]:7", AddressFamily::IPv6, "::1", 7, "[::1]:7"},
        {"[1:2:3:4:5:6:7:8]:1", AddressFamily::IPv6, "1:2:3:4:5:6:7:8", 1, "[1:2:3:4:5:6:7:8]:1"},
        {"[::1.2.3.4]:1", AddressFamily::IPv6, "::102:304", 1, "[::102:304]:1"},
        {"[64:ff9b::192.0.2.33]:1", AddressFamily::IPv6, "64:ff9b::c000:221", 1, "[64:ff9b::c000:221]:1"},
        // IPv4-mapped addresses are IPv4, in either notation.
        {"[::ffff:203.0.113.7]:80", AddressFamily::IPv4, "203.0.113.7", 80, "203.0.113.7:80"},
        {"[::FFFF:cb00:7107]:80", AddressFamily::IPv4, "203.0.113.7", 80, "203.0.113.7:80"},
        {"[0:0:0:0:0:ffff:127.0.0.1]:9", AddressFamily::IPv4, "127.0.0.1", 9, "127.0.0.1:9"},
        {"[fe80::1%4294967295]:80", AddressFamily::IPv6, nullptr, 80, nullptr},
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Endpoint endpoint = parsed(c.text);
        EXPECT_TRUE(endpoint.valid());
        EXPECT_EQ(endpoint.family(), c.family);
        EXPECT_EQ(endpoint.port(), c.port);
        // Family, port and the round trip below are still checked for a row without a fixed text.
        if (c.address) {
            EXPECT_EQ(endpoint.address(), c.address);
        }
        if (c.shown) {
            EXPECT_EQ(endpoint.toString(), c.shown);
        }
        // What toString() writes reads back to an equal endpoint.
        EXPECT_EQ(parsed(endpoint.toString()), endpoint);
    }
}

TEST(EndpointParse, RefusedFormsLeaveTheOutputAlone) {
    // Several rows sit just past a limit: port 65536, zone 4294967296 (one more than 32 bits
    // hold), and seven groups plus a dotted tail, which counts as two and makes nine.
    // "1:2:3:4:5:6:7::8" already has eight groups, so nothing is left for "::" to stand for.
    const char* cases[] = {
        "",
        ":",
        ":80",
        "203.0.113.7",
        "203.0.113.7:",
        "203.0.113.7:65536",
        "203.0.113.7:123456",
        "203.0.113.7:-1",
        "203.0.113.7:+80",
        "203.0.113.7:8a",
        " 203.0.113.7:80",
        "203.0.113.7:80 ",
        "203.0.113.7 :80",
        "127.1:80",        // short IPv4 form
        "203.0.113.07:80", // leading zero (octal to some parsers)
        "0x7f.0.0.1:80",   // hex
        "256.0.0.1:80",
        "1.2.3.4.5:80",
        "1.2.3:80",
        "1..2.3:80",
        "localhost:80",
        "2001:db8::1",    // a bare IPv6 address is no endpoint
        "2001:db8::1:80", // nor with a port but no brackets
        "[2001:db8::1]",
        "[2001:db8::1]80",
        "[2001:db8::1]:",
        "[2001:db8::1]:80:1",
        "[2001:db8::1:80",
        "[203.0.113.7]:80", // brackets hold IPv6 only
        "[]:80",
        "[:1]:1",
        "[1:]:1",
        "[:::]:1",
        "[1::2::3]:1",
        "[12345::]:1",
        "[g::1]:1",
        "[1:2:3:4:5:6:7:8:9]:1",
        "[1:2:3:4:5:6:7::8]:1", // "::" stands for at least one group
        "[::1.2.3]:1",
        "[1:2:3:4:5:6:7:1.2.3.4]:1",
        "[::1.2.3.4:5]:1",
        "[ ::1]:1",
        "[::1] :80",
        "[fe80::1%]:80",
        "[fe80::1%0]:80",
        "[fe80::1%4294967296]:80",
        "[fe80::1%no-such-interface9]:80",
        "[fe80::1%lo 0]:80",
        "[::ffff:1.2.3.4%1]:80", // a mapped address is IPv4 and has no zone
    };
    // A valid value unlike those in the rows: a parser that stored the address first and then
    // failed on the port would change it and be caught.
    const Endpoint before = parsed("192.0.2.1:5");
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Endpoint out = before;
        EXPECT_EQ(Endpoint::parse(text, out), WRONG_PARAMETERS);
        EXPECT_EQ(out, before);
    }
    Endpoint out = before;
    EXPECT_EQ(Endpoint::parse(std::string("1.2.3.4:80\0", 11), out), WRONG_PARAMETERS);
    EXPECT_EQ(out, before);
}

TEST(EndpointFromAddress, NumericTextOnly) {
    // A null `canonical` stands for two things: a refused row, or an accepted one whose text
    // depends on the machine, as with a zone.
    struct Case {
        const char* text;
        LumoError result;
        const char* canonical;
    };
    // The port is a separate argument here, so brackets or a port within the text are refused, and
    // the error is INVALID_IP where parse() gives WRONG_PARAMETERS. In "2001:0:0:1:0:0:0:1" the
    // zero runs have two and three groups; the run of three becomes "::".
    const Case cases[] = {
        {"203.0.113.7", SUCCESS, "203.0.113.7"},
        {"2001:db8::1", SUCCESS, "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", SUCCESS, "2001:db8::1:0:0:1"},    // the first of two equal runs
        {"2001:0:0:1:0:0:0:1", SUCCESS, "2001:0:0:1::1"},          // the longest run
        {"2001:db8:0:1:1:1:1:1", SUCCESS, "2001:db8:0:1:1:1:1:1"}, // one zero group stays
        {"1:0:0:0:0:0:0:0", SUCCESS, "1::"},
        {"0:0:0:0:0:0:0:1", SUCCESS, "::1"},
        {"ABCD:EF01:2345:6789:ABCD:EF01:2345:6789", SUCCESS, "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
        {"::ffff:203.0.113.7", SUCCESS, "203.0.113.7"},
        {"::ffff:0:0", SUCCESS, "0.0.0.0"},
        {"fe80::1%1", SUCCESS, nullptr},
        {"127.1", INVALID_IP, nullptr},
        {"localhost", INVALID_IP, nullptr},
        {"", INVALID_IP, nullptr},
        {" 203.0.113.7", INVALID_IP, nullptr},
        {"203.0.113.7%1", INVALID_IP, nullptr}, // zones are for IPv6
        {"[2001:db8::1]", INVALID_IP, nullptr},
        {"203.0.113.7:80", INVALID_IP, nullptr},
        {"fe80::1%", INVALID_IP, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from a value with another port than 8080, so that a refused text which still
        // wrote to the output would show.
        Endpoint out = Endpoint::loopback(1);
        EXPECT_EQ(Endpoint::fromAddress(c.text, 8080, out), c.result);
        if (c.result != SUCCESS) {
            EXPECT_EQ(out, Endpoint::loopback(1));
            continue;
        }
        EXPECT_EQ(out.port(), 8080);
        if (c.canonical) {
            EXPECT_EQ(out.address(), c.canonical);
        }
        Endpoint again;
        // Reads the canonical text back to an equal endpoint. For the accepted row with a zone
        // this is the only check on its address.
        EXPECT_EQ(Endpoint::fromAddress(out.address(), 8080, again), SUCCESS);
        EXPECT_EQ(again, out);
    }
}

TEST(EndpointZone, ByNumberAndByInterfaceName) {
    Endpoint numbered;
    ASSERT_EQ(Endpoint::fromAddress("fe80::1%1", 80, numbered), SUCCESS);
    EXPECT_EQ(numbered.scopeId(), 1u);
    // Interface 1 is shown by its name where it has one, and that name reads back to the same scope.
    const std::string shown = numbered.toString();
    // Cuts out what stands between '%' and ']'. In "[fe80::1%1]:80" these are at 8 and 10, so the
    // cut starts at 9 and is 10 - 8 - 1 = 1 character long; with an interface name it is as long
    // as the name.
    const std::string zone = shown.substr(shown.find('%') + 1, shown.find(']') - shown.find('%') - 1);
    EXPECT_FALSE(zone.empty());
    EXPECT_EQ(parsed(shown), numbered);
    // Here the zone is put into a text written by hand, so it has to be accepted apart from the
    // rest of what toString() wrote.
    EXPECT_EQ(parsed("[fe80::1%" + zone + "]:80"), numbered);
    // A scope makes a different endpoint from the same address without one.
    EXPECT_NE(parsed("[fe80::1]:80"), numbered);
}

TEST(EndpointValue, EmptyFactoriesComparisonAndHash) {
    const Endpoint empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(empty.toString(), "");
    EXPECT_EQ(empty.address(), "");
    EXPECT_EQ(empty.port(), 0);

    EXPECT_EQ(Endpoint::loopback(80).toString(), "127.0.0.1:80");
    EXPECT_EQ(Endpoint::loopback(80, AddressFamily::IPv6).toString(), "[::1]:80");
    EXPECT_EQ(Endpoint::anyIPv4(5).toString(), "0.0.0.0:5");
    // The family of any() depends on the system, so only the port and the wildcard property are
    // checked, not the text.
    const Endpoint any = Endpoint::any(6);
    EXPECT_TRUE(any.isWildcard());
    EXPECT_EQ(any.port(), 6);
    EXPECT_FALSE(Endpoint::loopback(6).isWildcard());

    // Equal values hash alike; distinct ones are told apart by a set of either kind, and order IPv4 first.
    const std::vector<Endpoint> values = {empty,
                                          parsed("10.0.0.1:1"),
                                          parsed("10.0.0.1:2"),
                                          parsed("10.0.0.2:1"),
                                          parsed("[::a00:1]:1"),
                                          parsed("[fe80::1]:1"),
                                          parsed("[fe80::1%1]:1")};
    // The seven values differ in family, address, port or scope, one of them being the empty
    // endpoint. Keeping all seven in this set shows that == tells them apart.
    std::unordered_set<Endpoint> hashed(values.begin(), values.end());
    // This set uses only the ordering, so a comparison that left out the port or the scope would
    // merge two values and make it smaller than seven.
    std::set<Endpoint> ordered(values.begin(), values.end());
    EXPECT_EQ(hashed.size(), values.size());
    EXPECT_EQ(ordered.size(), values.size());
    EXPECT_EQ(*ordered.begin(), empty);
    EXPECT_LT(parsed("10.0.0.1:1"), parsed("[::a00:1]:1"));
    // The mapped form becomes IPv4 when it is parsed, so both texts give the same value and must
    // have the same hash; otherwise the lookup below would miss.
    EXPECT_EQ(std::hash<Endpoint>()(parsed("[::ffff:10.0.0.1]:1")), std::hash<Endpoint>()(parsed("10.0.0.1:1")));
    EXPECT_EQ(hashed.count(parsed("[::ffff:10.0.0.1]:1")), 1u);
}

TEST(Resolve, LocalhostNumericTextAndFailures) {
    std::vector<Endpoint> found;
    ASSERT_EQ(resolve("localhost", 4242, found), SUCCESS);
    std::map<AddressFamily, int> families;
    for (const Endpoint& endpoint : found) {
        SCOPED_TRACE(endpoint.toString());
        EXPECT_EQ(endpoint.port(), 4242);
        ++families[endpoint.family()];
        if (endpoint.family() == AddressFamily::IPv6) {
            // Comparing the whole endpoint also rules out a scope on ::1 and any other IPv6
            // address for localhost.
            EXPECT_EQ(endpoint, Endpoint::loopback(4242, AddressFamily::IPv6));
        }
    }
    EXPECT_NE(std::find(found.begin(), found.end(), Endpoint::loopback(4242)), found.end());
    // Whether localhost has an IPv6 address is up to the machine's setup, so its absence is only
    // printed. operator[] gives 0 for a family that was never counted.
    if (families[AddressFamily::IPv6] == 0)
        std::printf("note: this machine's resolver lists no IPv6 address for localhost\n");

    // `found` still holds the localhost results; comparing it with a list of one shows that
    // resolve() replaces the old content instead of adding to it.
    ASSERT_EQ(resolve("::1", 1, found), SUCCESS);
    EXPECT_EQ(found, std::vector<Endpoint>{Endpoint::loopback(1, AddressFamily::IPv6)});
    ASSERT_EQ(resolve("203.0.113.7", 2, found), SUCCESS);
    EXPECT_EQ(found, std::vector<Endpoint>{parsed("203.0.113.7:2")});

    for (const char* bad : {"no-such-host.invalid", "", "not a host name"}) {
        SCOPED_TRACE(bad);
        // Put in beforehand to show that a failed resolve() empties the list, unlike parse() and
        // fromAddress(), which leave their output as it was.
        found.assign(1, Endpoint::loopback(1));
        EXPECT_EQ(resolve(bad, 1, found), INVALID_IP);
        EXPECT_TRUE(found.empty());
    }
}

} // namespace
