// SPDX-License-Identifier: MIT
// lumo: packs files, edits INI files and moves files over TCP or UDP with the lumoUtils libraries.
#include "commandLine.hpp"
#include "commands.hpp"
#include "platform.hpp"

#include <cstdio>
#include <exception>
#include <new>

namespace {

using namespace lumoUtils::tool;

// Picks a command by the first word and runs it with the words after it; what the command returns
// becomes the exit status. One table serves the dispatch, the help lookup and the general usage
// text. main() turns an exception that escapes a command into a reported failure.
struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
    const char* summary;
};

const Command commands[] = {
    {"pack", packCommand, "compress a file into the lumo packed format"},
    {"unpack", unpackCommand, "restore a packed file, checking its CRC"},
    {"ini", iniCommand, "get, set, unset or list the entries of an INI file"},
    {"serve", serveCommand, "receive files over TCP or UDP into a folder"},
    {"send", sendCommand, "send files to a lumo server"},
    {"keygen", keygenCommand, "write a new secret for serve and send"},
    {"demo", demoCommand, "run every part on loopback and print a table"},
};

int generalUsage(std::FILE* stream, int status) {
    std::fputs("usage: lumo COMMAND [OPTIONS] [OPERANDS]\n"
               "       lumo help [COMMAND] | lumo --help | lumo COMMAND --help | lumo --version\n\ncommands:\n",
               stream);
    for (const Command& command : commands)
        std::fprintf(stream, "  %-8s %s\n", command.name, command.summary);
    std::fputs("\nOptions go before or after the operands, as GNU tools take them: --name VALUE or --name=VALUE,\n"
               "grouped short flags (-cf), -- before operands that begin with a minus sign.\n"
               "Exit status: 0 success, 1 failure, 2 usage error, 128 + N after signal N.\n",
               stream);
    std::fflush(stream);
    return status;
}

const Command* find(const std::string& name) {
    for (const Command& command : commands)
        if (name == command.name) return &command;
    return nullptr;
}

int run(const std::vector<std::string>& words) {
    if (words.empty()) return generalUsage(stderr, EXIT_USAGE);
    const std::string& first = words[0];
    if (first == "--version") {
        std::printf("lumo %s\n", LUMO_TOOL_VERSION);
        return EXIT_OK;
    }
    if (first == "--help" || first == "-h" || (first == "help" && words.size() == 1))
        return generalUsage(stdout, EXIT_OK);
    if (first == "help") {
        if (words[1] == "help" && words.size() == 2) return generalUsage(stdout, EXIT_OK);
        const Command* command = find(words[1]);
        if (command == nullptr || words.size() > 2)
            return reportError("help", EXIT_USAGE, "unknown command '" + words[1] + "' (see lumo --help)");
        return command->run({"--help"});
    }
    const Command* command = find(first);
    if (command == nullptr) return reportError("", EXIT_USAGE, "unknown command '" + first + "' (see lumo --help)");
    return command->run(std::vector<std::string>(words.begin() + 1, words.end()));
}

} // namespace

int main(int argc, char* argv[]) {
    // Must come before any command reads or writes the standard streams, since packed data may
    // pass through them.
    lumoUtils::tool::platform::setBinaryStandardStreams();
    // Built outside the try block so that the handlers can still name the command.
    const std::vector<std::string> words(argv + 1, argv + argc);
    try {
        return run(words);
    } catch (const std::bad_alloc&) {
        return reportError(words.empty() ? std::string() : words[0], EXIT_FAILED, "out of memory");
    } catch (const std::exception& failure) {
        return reportError(words.empty() ? std::string() : words[0], EXIT_FAILED,
                           std::string("internal error: ") + failure.what());
    }
}
