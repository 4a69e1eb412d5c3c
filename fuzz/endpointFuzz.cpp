// SPDX-License-Identifier: MIT
// Fuzz target: the address texts of Endpoint. The first byte picks the form:
// - even: the rest is a text for Endpoint::parse. A refused text leaves the output as it was; an IPv4 text is taken
//   exactly when a strict model of dotted decimal and port takes it; an accepted one is shown in canonical form,
//   which parses back to an equal endpoint and shows the same again;
// - odd: 16 address bytes and a port, written out as eight full groups for fromAddress, which must take them and
//   keep the bytes (an IPv4-mapped address as its IPv4 address), show them canonically and read its own text back.
#include "fuzzInput.hpp"

#include <lumoUtils/endpoint.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::sockets::AddressFamily;
using lumoUtils::sockets::Endpoint;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits only, without a leading zero (a lone "0" is fine), at most `digits` long, at most `max`.
bool strictNumber(const std::string& text, std::size_t digits, unsigned long max) {
    if (text.empty() || text.size() > digits || (text.size() > 1 && text[0] == '0')) return false;
    unsigned long value = 0;
    for (const char c : text) {
        if (!isDigit(c)) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= max;
}

// Whether `text` is "a.b.c.d:port" in the strict form; a port may have leading zeros.
bool strictIPv4WithPort(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon != text.rfind(':')) return false;
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    unsigned long value = 0;
    for (const char c : port) {
        if (!isDigit(c)) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535) return false;
    std::size_t begin = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? text.find('.', begin) : colon;
        if (end == std::string::npos || end > colon) return false;
        if (!strictNumber(text.substr(begin, end - begin), 3, 255)) return false;
        begin = end + 1;
    }
    return begin == colon + 1;
}

// The RFC 5952 rules for the text of an IPv6 address without its zone.
void requireCanonicalIPv6(const std::string& address) {
    fuzz::require(address.find("::") == address.rfind("::"), "a canonical address has at most one \"::\"");
    fuzz::require(address.find(":::") == std::string::npos, "a canonical address has no \":::\"");
    std::size_t groups = 0, zeroRun = 0, longestExplicitRun = 0;
    std::size_t begin = 0;
    while (begin <= address.size()) {
        std::size_t end = address.find(':', begin);
        if (end == std::string::npos) end = address.size();
        const std::string group = address.substr(begin, end - begin);
        if (!group.empty()) {
            ++groups;
            fuzz::require(group.size() <= 4, "a canonical group has at most four digits");
            fuzz::require(group.size() == 1 || group[0] != '0', "a canonical group has no leading zero");
            for (const char c : group)
                fuzz::require(isDigit(c) || (c >= 'a' && c <= 'f') || c == '.', "canonical digits are lower case");
            zeroRun = group == "0" ? zeroRun + 1 : 0;
            if (zeroRun > longestExplicitRun) longestExplicitRun = zeroRun;
        }
        begin = end + 1;
    }
    const bool shortened = address.find("::") != std::string::npos;
    fuzz::require(shortened || groups == 8, "an address without \"::\" shows all eight groups");
    fuzz::require(longestExplicitRun < 2 || shortened, "a run of two or more zero groups is shortened");
}

void requireRoundTrip(const Endpoint& endpoint) {
    const std::string text = endpoint.toString();
    Endpoint again;
    fuzz::require(Endpoint::parse(text, again) == SUCCESS, "an endpoint's own text parses");
    fuzz::require(again == endpoint, "an endpoint's own text parses to an equal endpoint");
    fuzz::require(again.toString() == text, "the text of a parsed text is the same text");
    if (endpoint.family() == AddressFamily::IPv6) {
        const std::string address = endpoint.address();
        requireCanonicalIPv6(address.substr(0, address.find('%')));
    }
}

void parseText(const std::string& text) {
    const Endpoint sentinel = Endpoint::loopback(4242, AddressFamily::IPv6);
    Endpoint out = sentinel;
    const bool parsed = Endpoint::parse(text, out) == SUCCESS;
    if (!parsed) {
        fuzz::require(out == sentinel, "a refused text leaves the output as it was");
        fuzz::require(!strictIPv4WithPort(text), "a strict IPv4 text with a port is taken");
        return;
    }
    const bool bracketed = !text.empty() && text[0] == '[';
    if (!bracketed) fuzz::require(strictIPv4WithPort(text), "only a strict IPv4 text is taken without brackets");
    requireRoundTrip(out);
}

void fromBytes(fuzz::Input& input) {
    std::array<std::uint8_t, 16> bytes{};
    for (auto& byte : bytes)
        byte = input.byte();
    const std::uint16_t port = input.u16();
    static const char digits[] = "0123456789ABCDEF";
    std::string full;
    for (std::size_t i = 0; i < 16; i += 2) {
        if (i != 0) full += ':';
        for (const std::uint8_t byte : {bytes[i], bytes[i + 1]}) {
            full += digits[byte >> 4];
            full += digits[byte & 0xF];
        }
    }
    Endpoint endpoint;
    fuzz::require(Endpoint::fromAddress(full, port, endpoint) == SUCCESS, "eight full groups are an address");
    fuzz::require(endpoint.port() == port, "the port is kept");
    bool mapped = true;
    for (std::size_t i = 0; i < 12; ++i)
        mapped = mapped && bytes[i] == (i < 10 ? 0 : 0xFF);
    if (mapped) {
        fuzz::require(endpoint.family() == AddressFamily::IPv4, "an IPv4-mapped address is IPv4");
        for (std::size_t i = 0; i < 4; ++i)
            fuzz::require(endpoint.bytes()[i] == bytes[12 + i], "a mapped address keeps its IPv4 bytes");
    } else {
        fuzz::require(endpoint.family() == AddressFamily::IPv6, "an address that is not mapped is IPv6");
        fuzz::require(endpoint.bytes() == bytes, "the address bytes are kept");
    }
    Endpoint again;
    fuzz::require(Endpoint::fromAddress(endpoint.address(), port, again) == SUCCESS && again == endpoint,
                  "an address reads back from its canonical text");
    requireRoundTrip(endpoint);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    if (input.byte() % 2 == 0) {
        parseText(input.bytes(input.left()));
    } else {
        fromBytes(input);
    }
    return 0;
}
