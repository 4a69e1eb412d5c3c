// SPDX-License-Identifier: MIT
// Uses one call of each installed library, so a missing header, symbol or runtime path fails here, and checks that
// the version header belongs to the package the build system found (LUMO_EXPECTED_VERSION).
#include <lumoUtils/common.hpp>
#include <lumoUtils/version.hpp>

#include <iostream>
#include <string>

#ifdef LUMO_HAS_compression
#include <lumoUtils/compression.hpp>
#endif
#ifdef LUMO_HAS_iniParser
#include <lumoUtils/iniParser.hpp>
#endif
#ifdef LUMO_HAS_argParser
#include <lumoUtils/argParser.hpp>
#endif
#ifdef LUMO_HAS_sockets
#include <lumoUtils/sockets.hpp>
#endif

// The # operator does not expand its argument, so the second macro is needed to expand it first.
// With LUMO_VERSION_MAJOR defined as 1, LUMO_CONSUMER_STRING gives "1", while LUMO_CONSUMER_TEXT
// used directly would give "LUMO_VERSION_MAJOR".
#define LUMO_CONSUMER_TEXT(x) #x
#define LUMO_CONSUMER_STRING(x) LUMO_CONSUMER_TEXT(x)

int main(int argc, char* argv[]) {
    // Failures are counted rather than returned at once, so one run still tries each enabled
    // library.
    int failures = 0;
    const std::string version = LUMO_CONSUMER_STRING(LUMO_VERSION_MAJOR) "." LUMO_CONSUMER_STRING(
        LUMO_VERSION_MINOR) "." LUMO_CONSUMER_STRING(LUMO_VERSION_PATCH);
    // For version 1.2.3 this is 10000 + 200 + 3 = 10203. Minor and patch must stay below 100, or
    // two versions could share a number.
    static_assert(LUMO_VERSION == LUMO_VERSION_MAJOR * 10000 + LUMO_VERSION_MINOR * 100 + LUMO_VERSION_PATCH,
                  "LUMO_VERSION is major * 10000 + minor * 100 + patch");
    // The text built from the three numbers is compared with both the build system's version and
    // the header's own string, so either mismatch counts as one failure.
    if (version != LUMO_EXPECTED_VERSION || version != LUMO_VERSION_STRING) {
        std::cout << "version.hpp says " << version << " (" << LUMO_VERSION_STRING << "), the package "
                  << LUMO_EXPECTED_VERSION << "\n";
        ++failures;
    }
    std::cout << "lumoUtils " << version << ": ";
#ifdef LUMO_HAS_compression
    {
        using lumoUtils::compression::algorithm::HuffmanGeneric;
        std::string packed, unpacked;
        // The || chain stops at the first failure, so decompress only sees data that compress
        // reported as good.
        if (HuffmanGeneric::compress("consumer", packed) != lumoUtils::SUCCESS ||
            HuffmanGeneric::decompress(packed, unpacked) != lumoUtils::SUCCESS || unpacked != "consumer")
            ++failures;
        std::cout << "compression ";
    }
#endif
#ifdef LUMO_HAS_iniParser
    {
        lumoUtils::iniParser::IniParser ini;
        ini.setValue("section", "key", "value");
        std::string value;
        if (ini.getValue("section", "key", value) != lumoUtils::SUCCESS || value != "value") ++failures;
        std::cout << "iniParser ";
    }
#endif
#ifdef LUMO_HAS_argParser
    {
        // The variable is never passed to the parser, but it has to exist before parseArguments
        // runs for the option to be known.
        lumoUtils::argParser::Variable<std::string> name("name", "n", "a name");
        // The program name is not an option: parse what follows it.
        if (lumoUtils::argParser::Parser::parseArguments(argv + 1, argc - 1) != lumoUtils::SUCCESS) ++failures;
        std::cout << "argParser ";
    }
#endif
#ifdef LUMO_HAS_sockets
    {
        if (lumoUtils::sockets::convertIP(std::string("127.0.0.1")) == 0xFFFFFFFFu) ++failures;
        std::cout << "sockets ";
    }
#endif
    (void)argc;
    (void)argv;
    std::cout << (failures == 0 ? "ok" : "FAILED") << "\n";
    // The status is 1 however many checks failed, because a raw count could be cut to the low bits
    // of the exit status.
    return failures == 0 ? 0 : 1;
}
