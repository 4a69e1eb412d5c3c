// SPDX-License-Identifier: MIT
// Fuzz target: the endpoint text forms. The input is a port (two bytes), a mask (one byte) and a text, which is
// read by parse() as it stands and by fromAddress() as an address with the port. A 16-byte address made from the
// text's first bytes, with the groups the mask names zeroed (so that runs of zero groups are common), is also
// written out in full and read back. The rules:
// - parse() gives SUCCESS or WRONG_PARAMETERS, fromAddress() SUCCESS or INVALID_IP, and a failure leaves the
//   output as it was; without brackets parse() takes exactly the strict "a.b.c.d:port" (a model of it here);
// - "[address]:port" (for an address with a colon) and "address:port" (for one without) parse exactly when
//   fromAddress() reads the address, to the same endpoint;
// - every endpoint read: toString() parses back to an equal endpoint with the same text and hash, and
//   fromAddress(address(), port()) gives it back; an IPv6 address() is the RFC 5952 text of its bytes (checked
//   against the definition, not against the library's writer), and a zone shows exactly when the scope id is set;
// - ==, < and the hash agree on every pair of the endpoints met (one of a < b, b < a, a == b; equal means equal
//   hashes; < is transitive);
// - where the system has inet_pton and inet_ntop: the library reads an address without a zone exactly when the
//   system does, to the same bytes (an IPv4-mapped address as its IPv4 address), and writes what the system writes
//   wherever the system writes hex groups only.
#include "fuzzInput.hpp"
#include "systemAddressText.hpp"

#include <lumoUtils/endpoint.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using lumoUtils::LumoError;
using lumoUtils::sockets::AddressFamily;
using lumoUtils::sockets::Endpoint;
using Bytes16 = std::array<std::uint8_t, 16>;

constexpr std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool isMapped(const Bytes16& bytes) {
    return std::memcmp(bytes.data(), mappedPrefix, sizeof mappedPrefix) == 0;
}

// The endpoint must hold exactly these address bytes: a mapped address as IPv4, anything else as IPv6.
bool holds(const Endpoint& endpoint, const Bytes16& bytes) {
    if (isMapped(bytes))
        return endpoint.family() == AddressFamily::IPv4 &&
               std::memcmp(endpoint.bytes().data(), bytes.data() + 12, 4) == 0;
    return endpoint.family() == AddressFamily::IPv6 && endpoint.bytes() == bytes;
}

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

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1; // upper case is not canonical
}

// Reads canonical groups "x:y:z" (possibly empty text) into `groups`; false on anything not canonical.
bool canonicalGroups(const std::string& text, std::vector<unsigned>& groups) {
    if (text.empty()) return true;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        const std::size_t length = end - start;
        if (length == 0 || length > 4 || (length > 1 && text[start] == '0')) return false;
        unsigned value = 0;
        for (std::size_t i = start; i < end; ++i) {
            const int digit = hexDigit(text[i]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups.push_back(value);
        if (end == text.size()) return true;
        start = end + 1;
    }
}

// RFC 5952, from its definition: lower-case hex groups without leading zeros; "::" stands for the longest run of
// two or more zero groups, the first of equal runs; no "::" when there is no such run.
void checkCanonicalIPv6(const std::string& text, const Bytes16& bytes) {
    unsigned expected[8];
    for (int i = 0; i < 8; ++i)
        expected[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    const std::size_t gap = text.find("::");
    std::vector<unsigned> front;
    std::vector<unsigned> back;
    if (gap == std::string::npos) {
        fuzz::require(canonicalGroups(text, front) && front.size() == 8, "IPv6 text without :: has eight groups");
    } else {
        fuzz::require(text.find("::", gap + 1) == std::string::npos, "IPv6 text has at most one ::");
        fuzz::require(canonicalGroups(text.substr(0, gap), front) && canonicalGroups(text.substr(gap + 2), back),
                      "IPv6 text is lower-case hex groups without leading zeros");
        fuzz::require(front.size() + back.size() <= 6, ":: stands for at least two zero groups");
    }
    const std::size_t runStart = front.size();
    const std::size_t runLength = gap == std::string::npos ? 0 : 8 - front.size() - back.size();
    for (std::size_t i = 0; i < 8; ++i) {
        const bool inRun = i >= runStart && i < runStart + runLength;
        const unsigned shown = inRun ? 0 : i < runStart ? front[i] : back[i - runStart - runLength];
        fuzz::require(shown == expected[i], "IPv6 text reads back to the address bytes");
    }
    for (std::size_t i = 0; i < 8;) {
        std::size_t end = i;
        while (end < 8 && expected[end] == 0)
            ++end;
        if (end == i) {
            ++i;
            continue;
        }
        const std::size_t length = end - i;
        if (i == runStart && runLength != 0) {
            fuzz::require(length == runLength, ":: stands for a whole run of zero groups");
        } else {
            fuzz::require(length < 2 || (i < runStart ? length < runLength : length <= runLength),
                          ":: is the first longest run of zero groups");
        }
        i = end;
    }
}

void checkAgainstSystemWriter(const Bytes16& bytes, const std::string& ours) {
    std::string system;
    if (!fuzz::systemFormatIPv6(bytes, system)) return;
    if (system.find('.') == std::string::npos) {
        fuzz::require(ours == system, "IPv6 text is the system's where it writes hex only");
    } else {
        // glibc writes ::a.b.c.d for addresses whose first 96 bits are zero; that is its choice, not RFC 5952's.
        Bytes16 read{};
        fuzz::require(fuzz::systemParseIPv6(ours, read) && read == bytes, "the system reads our IPv6 text back");
    }
}

// What every endpoint that was read successfully must satisfy.
void checkEndpoint(const Endpoint& endpoint) {
    fuzz::require(endpoint.valid(), "a read endpoint is valid");
    const std::string text = endpoint.toString();
    Endpoint again;
    fuzz::require(Endpoint::parse(text, again) == lumoUtils::SUCCESS && again == endpoint,
                  "toString() parses back to an equal endpoint");
    fuzz::require(again.toString() == text, "the canonical text is stable");
    fuzz::require(again.hash() == endpoint.hash(), "equal endpoints hash alike");
    const std::string address = endpoint.address();
    Endpoint fromText;
    fuzz::require(Endpoint::fromAddress(address, endpoint.port(), fromText) == lumoUtils::SUCCESS &&
                      fromText == endpoint,
                  "fromAddress(address(), port()) gives the endpoint back");
    const std::size_t percent = address.find('%');
    fuzz::require((percent != std::string::npos) == (endpoint.scopeId() != 0), "a zone shows exactly when set");
    if (endpoint.family() == AddressFamily::IPv4) {
        fuzz::require(address.find(':') == std::string::npos && endpoint.scopeId() == 0, "IPv4 text has no colon");
        fuzz::require(text == address + ':' + std::to_string(endpoint.port()), "IPv4 endpoint text is address:port");
        std::array<std::uint8_t, 4> system{};
        if (fuzz::systemParseIPv4(address, system))
            fuzz::require(std::memcmp(system.data(), endpoint.bytes().data(), 4) == 0, "the system reads our IPv4");
        return;
    }
    fuzz::require(text == '[' + address + "]:" + std::to_string(endpoint.port()), "IPv6 endpoint text is [a]:p");
    const std::string plain = address.substr(0, percent);
    checkCanonicalIPv6(plain, endpoint.bytes());
    checkAgainstSystemWriter(endpoint.bytes(), plain);
}

// The library's reading of an address without a zone against the system's.
void compareWithSystemReader(const std::string& text, bool read, const Endpoint& endpoint) {
    if (!fuzz::systemAddressTextAvailable() || text.find('\0') != std::string::npos) return;
    if (text.find(':') == std::string::npos) {
        std::array<std::uint8_t, 4> bytes{};
        const bool system = fuzz::systemParseIPv4(text, bytes);
        fuzz::require(read == system, "IPv4 text is read exactly when the system reads it");
        if (read) fuzz::require(std::memcmp(bytes.data(), endpoint.bytes().data(), 4) == 0, "IPv4 bytes agree");
        return;
    }
    const std::size_t percent = text.find('%');
    Bytes16 bytes{};
    const bool system = fuzz::systemParseIPv6(text.substr(0, percent), bytes);
    if (percent == std::string::npos)
        fuzz::require(read == system, "IPv6 text is read exactly when the system reads it");
    else
        fuzz::require(!read || system, "IPv6 text with a zone is read only when the system reads the address");
    if (read) fuzz::require(holds(endpoint, bytes), "IPv6 bytes agree with the system's");
}

// The address as eight groups in full, in one of the spellings RFC 4291 allows.
std::string fullText(const Bytes16& bytes, bool upperPadded) {
    std::string text;
    for (int i = 0; i < 8; ++i) {
        char group[8];
        std::snprintf(group, sizeof group, upperPadded ? "%04X" : "%x", bytes[2 * i] << 8 | bytes[2 * i + 1]);
        if (i != 0) text += ':';
        text += group;
    }
    return text;
}

void checkOrder(const std::vector<Endpoint>& endpoints) {
    for (const auto& a : endpoints) {
        for (const auto& b : endpoints) {
            const int relations = int(a < b) + int(b < a) + int(a == b);
            fuzz::require(relations == 1, "exactly one of a < b, b < a, a == b");
            fuzz::require((a != b) == !(a == b), "!= is not ==");
            if (a == b) fuzz::require(a.hash() == b.hash(), "equal endpoints hash alike");
            for (const auto& c : endpoints)
                if (a < b && b < c) fuzz::require(a < c, "< is transitive");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint16_t port = input.u16();
    const std::uint8_t mask = input.byte();
    const std::string text = input.rest();
    std::vector<Endpoint> met{Endpoint(), Endpoint::loopback(port), Endpoint::loopback(port, AddressFamily::IPv6)};

    const Endpoint untouched = Endpoint::loopback(7);
    Endpoint parsed = untouched;
    const LumoError parseResult = Endpoint::parse(text, parsed);
    fuzz::require(parseResult == lumoUtils::SUCCESS || parseResult == lumoUtils::WRONG_PARAMETERS,
                  "parse() succeeds or says WRONG_PARAMETERS");
    if (parseResult == lumoUtils::SUCCESS) {
        if (text[0] != '[')
            fuzz::require(strictIPv4WithPort(text), "only a strict IPv4 text is taken without brackets");
        checkEndpoint(parsed);
        met.push_back(parsed);
    } else {
        fuzz::require(parsed == untouched, "a failed parse() leaves the output alone");
        fuzz::require(!strictIPv4WithPort(text), "a strict IPv4 text with a port is taken");
    }

    Endpoint address = untouched;
    const LumoError addressResult = Endpoint::fromAddress(text, port, address);
    fuzz::require(addressResult == lumoUtils::SUCCESS || addressResult == lumoUtils::INVALID_IP,
                  "fromAddress() succeeds or says INVALID_IP");
    const bool read = addressResult == lumoUtils::SUCCESS;
    if (read) {
        fuzz::require(address.port() == port, "fromAddress() keeps the port");
        checkEndpoint(address);
        met.push_back(address);
    } else {
        fuzz::require(address == untouched, "a failed fromAddress() leaves the output alone");
    }
    compareWithSystemReader(text, read, address);

    const bool hasColon = text.find(':') != std::string::npos;
    const std::string withPort = (hasColon ? '[' + text + ']' : text) + ':' + std::to_string(port);
    Endpoint joined;
    fuzz::require((Endpoint::parse(withPort, joined) == lumoUtils::SUCCESS) == read,
                  "address with port parses exactly when fromAddress() reads the address");
    if (read) fuzz::require(joined == address, "parse() and fromAddress() read the same endpoint");

    Bytes16 raw{};
    std::memcpy(raw.data(), text.data(), std::min(text.size(), raw.size()));
    for (int group = 0; group < 8; ++group) {
        if ((mask >> group & 1u) != 0) raw[2 * group] = raw[2 * group + 1] = 0;
    }
    Endpoint full;
    fuzz::require(Endpoint::fromAddress(fullText(raw, (port & 1u) != 0), port, full) == lumoUtils::SUCCESS,
                  "eight full groups are read");
    fuzz::require(holds(full, raw), "eight full groups read to their bytes");
    checkEndpoint(full);
    met.push_back(full);
    checkOrder(met);
    return 0;
}
