// SPDX-License-Identifier: MIT
// lumo serve, lumo send and lumo keygen.
#include "commands.hpp"

#include "commandLine.hpp"
#include "fileSender.hpp"
#include "fileServer.hpp"
#include "platform.hpp"
#include "progress.hpp"
#include "secretChannel.hpp"
#include "toolText.hpp"

#include <lumoUtils/sockets.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace lumoUtils::tool {
namespace {

using argParser::Variable;

// Turns command-line words into options for the file server, the file sender and the secret
// writer, and their outcome into output lines and an exit status. Each command parses first and
// returns early on help or a bad option, so nothing is opened or written before its options have
// passed. Serving then polls on the calling thread until a signal, a file count or a quiet period
// ends it, while sending hands over the whole file list and collects results through a callback.
// Both load the secret in the same way.
constexpr std::chrono::milliseconds pollInterval{50};

// Only the tests shorten the file timeout, so they need not wait 30 s for a sender that went quiet.
std::chrono::milliseconds fileTimeout() {
    if (const char* text = std::getenv("LUMO_TEST_FILE_TIMEOUT_MS")) {
        std::uint64_t milliseconds = 0;
        // "1500" gives 1500 ms; zero or text that is not a plain number falls through to the
        // default below.
        if (parseUnsigned(text, milliseconds) && milliseconds > 0)
            return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
    }
    return std::chrono::milliseconds(30000);
}

// Names must match exactly, so "TCP" is refused. On an unknown name udp keeps its old value, and
// the caller has to report the error.
bool protocolIsUdp(const std::string& name, bool& udp) {
    if (name != "tcp" && name != "udp") return false;
    udp = name == "udp";
    return true;
}

// A size in bytes, or with the binary suffix K, M, G or T.
bool parseSize(const std::string& text, std::uint64_t& bytes) {
    static const std::string suffixes = "KMGT";
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty()) {
        // The suffix may be in either case. The cast to unsigned char is needed because toupper()
        // is undefined for negative char values.
        const std::size_t suffix =
            suffixes.find(static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back()))));
        if (suffix != std::string::npos) {
            // The position in the suffix list gives the power of 1024: "2g" finds G at index 2, so
            // the shift is 30 and the result 2 << 30 = 2147483648. Plain digits keep shift 0.
            shift = 10 * static_cast<unsigned>(suffix + 1);
            digits.pop_back();
        }
    }
    std::uint64_t value = 0;
    // The limit is checked before shifting, since the shift would silently drop high bits. With T
    // the shift is 40 and the largest number accepted is 16777215; "16777216T" is refused. A
    // suffix without digits fails as well, and bytes is then left unchanged.
    if (!parseUnsigned(digits, value) || value > (UINT64_MAX >> shift)) return false;
    bytes = value << shift;
    return true;
}

// Numeric IPv4 or IPv6 text in full (not the short forms such as "127.1" that the system's parser also takes).
bool isNumericAddress(const std::string& text) {
    sockets::Endpoint endpoint;
    return sockets::Endpoint::fromAddress(text, 0, endpoint) == SUCCESS;
}

// Decides whether serving without a secret needs --insecure, so text that does not parse counts as
// not loopback.
bool isLoopback(const std::string& address) {
    sockets::Endpoint endpoint;
    if (sockets::Endpoint::fromAddress(address, 0, endpoint) != SUCCESS) return false;
    return endpoint.family() == sockets::AddressFamily::IPv4 ? endpoint.address().rfind("127.", 0) == 0
                                                             : endpoint.address() == "::1";
}

// Whether a text option was given, on the command line (also as an empty word) or by the configuration file (whose
// values leave isSet() false).
bool given(const Variable<std::string>& option, const CommandLine& line) {
    return option.isSet() || !line.text(option).empty();
}

// The secret of --secret-file, or null without one; false with `error` when it cannot be used.
bool loadSecret(const std::string& path, bool given, std::shared_ptr<const Secret>& secret, std::string& error) {
    // Not being given is a success that leaves the secret null. An empty --secret-file on the
    // command line does count as given, so it goes on to load() instead of quietly running without
    // encryption.
    if (!given) return true;
    if (!encryptionAvailable()) {
        error = noEncryptionMessage;
        return false;
    }
    // Loaded into a local object and handed over only on success, so a failed load cannot leave a
    // partly filled secret in the options.
    auto loaded = std::make_shared<Secret>();
    if (!loaded->load(path, error)) return false;
    secret = std::move(loaded);
    return true;
}

void printNote(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Standard output to a pipe or file is usually buffered in blocks; without the flush a program
    // reading the lines would get them late.
    std::fflush(stdout);
}

// The name comes from the sender, so it goes through printable() to keep the report on one line.
// The casts make the size match %llu on platforms where the 64-bit type is a different one.
void printReport(const FileReport& report) {
    if (report.ok) {
        std::printf("received %s %llu ok\n", printable(report.name).c_str(),
                    static_cast<unsigned long long>(report.size));
    } else {
        std::printf("received %s %llu failed: %s\n", printable(report.name).c_str(),
                    static_cast<unsigned long long>(report.size), report.reason.c_str());
    }
    std::fflush(stdout);
}

} // namespace

// The checks run in order of dependence: the secret first, then the address and whether it is
// allowed without a secret, then the rest. Only then does the server start. The exit status is a
// failure when any file failed, even if --count was reached.
int serveCommand(const std::vector<std::string>& words) {
    Variable<std::uint16_t> portOption("port", "", "port", false, false, 9000);
    Variable<std::string> protocolOption("protocol", "", "protocol", false, false, "tcp");
    Variable<std::string> dirOption("dir", "", "folder");
    Variable<std::uint64_t> countOption("count", "", "files", false, false, 0);
    Variable<std::uint32_t> idleOption("idle", "", "seconds", false, false, 0);
    Variable<std::string> bindOption("bind", "", "address");
    Variable<bool> insecureOption("insecure", "", "listen beyond loopback without a secret");
    Variable<std::string> secretOption("secret-file", "", "file");
    Variable<std::string> maxSizeOption("max-size", "", "size");
    Variable<std::uint32_t> maxClientsOption("max-clients", "", "connections", false, false, 64);
    Variable<bool> forceOption("force", "", "replace files");
    CommandLine line(
        "serve",
        "lumo serve [--port N] [--protocol tcp|udp] [--bind ADDRESS] [--secret-file FILE] [--dir DIR] [--count N]\n"
        "           [--idle SECONDS] [--max-size SIZE] [--max-clients N] [--insecure] [--force]",
        "Receives files sent by lumo send into DIR and prints one line per file: \"received NAME BYTES ok\"\n"
        "or \"received NAME BYTES failed: REASON\". The first line is \"listening on ADDRESS:PORT\".\n"
        "Without a secret it listens on 127.0.0.1 only; with --secret-file only senders holding the same\n"
        "secret are heard and everything travels encrypted. Unsafe names are refused; a connection or\n"
        "sender that sends no packet for 30 s is dropped. Ends after --count intact files, after --idle\n"
        "seconds without a packet, or on SIGINT/SIGTERM; exits with 1 if any file failed.");
    line.describe(portOption, "--port N", "port to listen on; 0 picks a free one (default 9000)");
    line.describe(protocolOption, "--protocol tcp|udp", "transport (default tcp; udp has no answers)");
    line.describe(dirOption, "--dir DIR", "folder for received files (default: the current one)");
    line.describe(countOption, "--count N", "stop after N intact files (default 0: no limit)");
    line.describe(idleOption, "--idle SECONDS", "stop after SECONDS without a packet (default 0: no limit)");
    line.describe(bindOption, "--bind ADDRESS",
                  "IPv4 or IPv6 address to take files on (default 127.0.0.1; with a secret ::, every address)");
    line.describe(secretOption, "--secret-file FILE", "the shared secret (made by lumo keygen; mode 0600)");
    line.describe(maxSizeOption, "--max-size SIZE", "refuse larger files (bytes, or K, M, G; default: free space)");
    line.describe(maxClientsOption, "--max-clients N", "connections or UDP senders at once (default 64)");
    line.describe(insecureOption, "--insecure", "allow an address beyond loopback without a secret");
    line.describe(forceOption, "--force", "replace existing files");
    // Help wins over the parse status: when it was asked for, the usage is printed and its status
    // returned. Otherwise a status other than EXIT_OK ends the command.
    if (const int status = line.parse(words); status != EXIT_OK || line.helpAsked())
        return line.helpAsked() ? line.printUsage() : status;
    if (!line.operands().empty()) return line.usageError("takes no operands");
    ServeOptions options;
    std::string error;
    // Must come before the address is chosen, because both the default address and the loopback
    // check depend on whether there is a secret.
    if (!loadSecret(line.text(secretOption), given(secretOption, line), options.secret, error))
        return line.fail(EXIT_FAILED, error);
    // An explicit address wins; otherwise a secret opens the server to every address, and without
    // one it stays on loopback.
    options.bindAddress = given(bindOption, line) ? line.text(bindOption)
                          : options.secret        ? sockets::Endpoint::any(0).address()
                                                  : std::string("127.0.0.1");
    if (!isNumericAddress(options.bindAddress))
        return line.usageError("bad address '" + options.bindAddress +
                               "' for --bind (numeric IPv4 or IPv6, e.g. 127.0.0.1 or ::1)");
    if (!options.secret && !isLoopback(options.bindAddress) && !insecureOption.getValue())
        return line.usageError("--bind " + options.bindAddress +
                               " without --secret-file lets anyone who reaches it write files; add --insecure to "
                               "do so anyway");
    // When the option is absent, parseSize() is not called and maxSize keeps its default. An empty
    // --max-size counts as given and is refused as a bad size.
    if (given(maxSizeOption, line) && !parseSize(line.text(maxSizeOption), options.maxSize))
        return line.usageError("bad size '" + line.text(maxSizeOption) + "' for --max-size");
    // With a limit of 0 the TCP server would refuse every connection, since its test is open >=
    // maxClients.
    if (maxClientsOption.getValue() == 0) return line.usageError("--max-clients must be at least 1");
    options.maxClients = maxClientsOption.getValue();
    if (!protocolIsUdp(line.text(protocolOption), options.udp))
        return line.usageError("unknown protocol '" + line.text(protocolOption) + "' (tcp or udp)");
    options.port = portOption.getValue();
    options.folder = line.text(dirOption);
    // An empty folder means the current one, so an explicit --dir "" (say, from an unset shell
    // variable) is refused rather than quietly writing there.
    if (options.folder.empty() && dirOption.isSet()) return line.usageError("--dir is empty");
    std::error_code failure;
    // The overload with an error code returns false on a file system error instead of throwing, so
    // such a path is reported like a missing folder.
    if (!options.folder.empty() && !std::filesystem::is_directory(options.folder, failure))
        return line.fail(EXIT_FAILED, options.folder + " is not a folder");
    options.replace = forceOption.getValue();
    options.fileTimeout = fileTimeout();
    const std::uint64_t count = countOption.getValue();
    // Widened before multiplying: 5000000 seconds are 5000000000 ms, which no longer fits in 32
    // bits.
    const std::chrono::milliseconds idle(static_cast<std::int64_t>(idleOption.getValue()) * 1000);

    // Installed before the server starts, so it does not run for a moment without them.
    platform::installStopHandlers();
    auto server = FileServer::create(options, printReport, printNote);
    if (!server->start(error)) return line.fail(EXIT_FAILED, error);
    // Printed only after start(), because with --port 0 the actual port is known once the system
    // has bound it.
    std::printf("listening on %s\n", server->listeningOn().c_str());
    std::fflush(stdout);
    // Reached only with --insecure, as the check above refuses this case otherwise. EXIT_OK marks
    // a warning; the server carries on.
    if (!options.secret && !isLoopback(options.bindAddress))
        reportError("serve", EXIT_OK,
                    "warning: no secret, so anyone who reaches " + options.bindAddress + " can write files here");

    Progress progress("serve");
    while (!platform::stopRequested()) {
        // The TCP server receives on its own threads, so this sleep does not delay packets. It
        // bounds how late time-outs, a stop request and the end conditions are noticed.
        std::this_thread::sleep_for(pollInterval);
        server->poll();
        // Several files can finish within one interval, so the count may jump past the limit,
        // hence >= and not ==. Failed files do not count: with --count 2, one failed and two
        // intact files end the loop, and the exit status still reports the failure.
        if (count > 0 && server->counters().intact >= count) break;
        if (idle.count() > 0 && server->quietFor() >= idle) break;
        progress.update(server->counters().bytes, 0);
    }
    progress.finish();
    // Stopping comes before the final look at the counters: over TCP it cuts off files in progress
    // and waits for their threads, which report those files as failed.
    server->stop();
    return server->counters().failed > 0 ? EXIT_FAILED : EXIT_OK;
}

// Two kinds of failure are kept apart: a file that fails is reported through the callback and
// remembered in allOk, while a false result from sendFiles() ends the command with the text in
// error.
int sendCommand(const std::vector<std::string>& words) {
    Variable<std::string> protocolOption("protocol", "", "protocol", false, false, "tcp");
    Variable<std::string> codecOption("codec", "", "codec", false, false, "none");
    Variable<std::string> asOption("as", "", "name");
    Variable<std::string> secretOption("secret-file", "", "file");
    CommandLine line("send",
                     "lumo send [--protocol tcp|udp] [--codec none|generic|fixed] [--as NAME] [--secret-file FILE]\n"
                     "          HOST PORT FILE...",
                     "Sends each FILE to a lumo server, one after another. Over TCP the server answers each file and\n"
                     "the exit status is 0 only when every answer was OK; over UDP there is no answer, so the status\n"
                     "only says that everything was sent.");
    line.describe(protocolOption, "--protocol tcp|udp", "transport (default tcp)");
    line.describe(codecOption, "--codec none|generic|fixed", "compression of the data packets (default none)");
    line.describe(asOption, "--as NAME", "the name to store a single FILE under (default: its base name)");
    line.describe(secretOption, "--secret-file FILE", "the secret the server holds (made by lumo keygen)");
    if (const int status = line.parse(words); status != EXIT_OK || line.helpAsked())
        return line.helpAsked() ? line.printUsage() : status;
    const std::vector<std::string>& operands = line.operands();
    // Guarantees that operands 0 and 1 exist below and that the file list holds at least one
    // entry.
    if (operands.size() < 3) return line.usageError("expects HOST PORT FILE...");
    SendOptions options;
    if (!protocolIsUdp(line.text(protocolOption), options.udp))
        return line.usageError("unknown protocol '" + line.text(protocolOption) + "' (tcp or udp)");
    if (!codecFromName(line.text(codecOption), options.codec))
        return line.usageError("unknown codec '" + line.text(codecOption) + "' (none, generic or fixed)");
    options.host = operands[0];
    if (options.host.empty()) return line.usageError("HOST is empty");
    // Port 0 converts without error but is no port to connect to; only serve gives it a meaning.
    if (!argParser::TextConversion<std::uint16_t>::convert(operands[1], options.port) || options.port == 0)
        return line.usageError("bad port '" + operands[1] + "' (1 to 65535)");
    options.as = line.text(asOption);
    // An empty name stands for the file's base name, so an explicit --as "" would otherwise be
    // ignored without a word.
    if (asOption.isSet() && options.as.empty()) return line.usageError("--as is empty");
    const std::vector<std::string> files(operands.begin() + 2, operands.end());
    // Several files would all be sent under the same name.
    if (!options.as.empty() && files.size() > 1) return line.usageError("--as names a single FILE");
    std::string error;
    if (!loadSecret(line.text(secretOption), given(secretOption, line), options.secret, error))
        return line.fail(EXIT_FAILED, error);

    bool allOk = true;
    // The callback captures locals by reference, so it may be used only while sendFiles() runs.
    const bool connected = sendFiles(
        options, files,
        [&](const SendReport& report) {
            if (report.ok) {
                // The "ok" stands for the server's answer, so it is left out for UDP, where the
                // line says only that the file was sent.
                std::printf("sent %s %llu%s\n", printable(report.name).c_str(),
                            static_cast<unsigned long long>(report.bytes), options.udp ? "" : " ok");
                std::fflush(stdout);
            } else {
                allOk = false;
                // Called for its message only; the returned status is dropped, and allOk decides
                // the exit status once the run is over.
                line.fail(EXIT_FAILED, report.path + ": " + report.reason);
            }
        },
        error);
    if (!connected) return line.fail(EXIT_FAILED, error);
    if (options.udp) {
        std::printf("delivery is unconfirmed: UDP has no answers\n");
        std::fflush(stdout);
    }
    return allOk ? EXIT_OK : EXIT_FAILED;
}

// Takes exactly one file name that is not empty. The overwrite choice is passed to
// writeNewSecret(), which does the writing and explains a failure through error.
int keygenCommand(const std::vector<std::string>& words) {
    Variable<bool> forceOption("force", "", "replace the file");
    CommandLine line("keygen", "lumo keygen FILE [--force]",
                     "Writes a new random secret for lumo serve and lumo send --secret-file into FILE: 64 hexadecimal\n"
                     "digits from the system's random source, readable by its owner only (mode 0600). Copy the file\n"
                     "to the other machine over a safe channel.");
    line.describe(forceOption, "--force", "replace an existing FILE");
    if (const int status = line.parse(words); status != EXIT_OK || line.helpAsked())
        return line.helpAsked() ? line.printUsage() : status;
    if (line.operands().size() != 1 || line.operands()[0].empty()) return line.usageError("expects one FILE");
    // Checked before anything is written, so no secret file is made by a build that could not use
    // it.
    if (!encryptionAvailable()) return line.fail(EXIT_FAILED, noEncryptionMessage);
    std::string error;
    if (!writeNewSecret(line.operands()[0], forceOption.getValue(), error)) return line.fail(EXIT_FAILED, error);
    return EXIT_OK;
}

} // namespace lumoUtils::tool
