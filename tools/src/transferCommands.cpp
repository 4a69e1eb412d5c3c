// SPDX-License-Identifier: MIT
// lumo serve and lumo send.
#include "commands.hpp"

#include "commandLine.hpp"
#include "fileSender.hpp"
#include "fileServer.hpp"
#include "platform.hpp"
#include "progress.hpp"
#include "toolText.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace lumoUtils::tool {
namespace {

using argParser::Variable;

// Runs the two transfer commands: one receives files until a limit or a stop request ends it, the
// other sends a list of files and gathers their results. Both check the whole command line before
// they touch the network, so a usage error has no side effects. The serving side starts a
// FileServer, then polls it from this thread while reports arrive through printReport(); the
// sending side gets one callback per report. Results go to standard output and are flushed line by
// line, and the exit status sums them up. This interval is the pause between two polls, so a stop
// request or a reached limit is noticed after about 50 ms.
constexpr std::chrono::milliseconds pollInterval{50};

// Only the tests shorten the file timeout, so they need not wait 30 s for a sender that went quiet.
std::chrono::milliseconds fileTimeout() {
    // A value that is not a plain number, or is 0, is ignored and the 30 s below apply.
    if (const char* text = std::getenv("LUMO_TEST_FILE_TIMEOUT_MS")) {
        std::uint64_t milliseconds = 0;
        if (parseUnsigned(text, milliseconds) && milliseconds > 0)
            return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
    }
    return std::chrono::milliseconds(30000);
}

// Compares exactly, so "TCP" is refused, and sets udp only for a known name.
bool protocolIsUdp(const std::string& name, bool& udp) {
    if (name != "tcp" && name != "udp") return false;
    udp = name == "udp";
    return true;
}

void printReport(const FileReport& report) {
    if (report.ok) {
        std::printf("received %s %llu ok\n", printable(report.name).c_str(),
                    static_cast<unsigned long long>(report.size));
    } else {
        std::printf("received %s %llu failed: %s\n", printable(report.name).c_str(),
                    static_cast<unsigned long long>(report.size), report.reason.c_str());
    }
    // Output to a pipe is usually buffered in blocks; without the flush a script reading it would
    // see the line late.
    std::fflush(stdout);
}

} // namespace

// Returns the exit status: EXIT_FAILED if any file failed, even when the requested count of intact
// files was reached.
int serveCommand(const std::vector<std::string>& words) {
    Variable<std::uint16_t> portOption("port", "", "port", false, false, 9000);
    Variable<std::string> protocolOption("protocol", "", "protocol", false, false, "tcp");
    Variable<std::string> dirOption("dir", "", "folder");
    Variable<std::uint64_t> countOption("count", "", "files", false, false, 0);
    Variable<std::uint32_t> idleOption("idle", "", "seconds", false, false, 0);
    Variable<bool> forceOption("force", "", "replace files");
    CommandLine line(
        "serve",
        "lumo serve [--port N] [--protocol tcp|udp] [--dir DIR] [--count N] [--idle SECONDS] "
        "[--force]",
        "Receives files sent by lumo send into DIR and prints one line per file: \"received NAME BYTES ok\"\n"
        "or \"received NAME BYTES failed: REASON\". The first line is \"listening on 0.0.0.0:PORT\".\n"
        "Names that would leave DIR are refused; a file that gets no packet for 30 s is dropped. Ends\n"
        "after --count intact files, after --idle seconds without a packet, or on SIGINT/SIGTERM; exits\n"
        "with 1 if any file failed.");
    line.describe(portOption, "--port N", "port to listen on; 0 picks a free one (default 9000)");
    line.describe(protocolOption, "--protocol tcp|udp", "transport (default tcp; udp has no answers)");
    line.describe(dirOption, "--dir DIR", "folder for received files (default: the current one)");
    line.describe(countOption, "--count N", "stop after N intact files (default 0: no limit)");
    line.describe(idleOption, "--idle SECONDS", "stop after SECONDS without a packet (default 0: no limit)");
    line.describe(forceOption, "--force", "replace existing files");
    // A request for help wins over the parse status, so the usage is printed in either case.
    if (const int status = line.parse(words); status != EXIT_OK || line.helpAsked())
        return line.helpAsked() ? line.printUsage() : status;
    if (!line.operands().empty()) return line.usageError("takes no operands");
    ServeOptions options;
    if (!protocolIsUdp(line.text(protocolOption), options.udp))
        return line.usageError("unknown protocol '" + line.text(protocolOption) + "' (tcp or udp)");
    options.port = portOption.getValue();
    options.folder = line.text(dirOption);
    // An empty folder is accepted only as the default, meaning the current one; given explicitly
    // it is more likely an unset script variable.
    if (options.folder.empty() && dirOption.isSet()) return line.usageError("--dir is empty");
    std::error_code failure;
    // The overload with an error code reports a path that cannot be examined as false instead of
    // throwing, so it ends in the same message.
    if (!options.folder.empty() && !std::filesystem::is_directory(options.folder, failure))
        return line.fail(EXIT_FAILED, options.folder + " is not a folder");
    options.replace = forceOption.getValue();
    options.fileTimeout = fileTimeout();
    const std::uint64_t count = countOption.getValue();
    // Widened to 64 bits before multiplying: the largest option value, 4294967295 s, becomes
    // 4294967295000 ms, which 32 bits could not hold.
    const std::chrono::milliseconds idle(static_cast<std::int64_t>(idleOption.getValue()) * 1000);

    // Installed before the server starts, so that an early stop request already ends the loop
    // below in the orderly way.
    platform::installStopHandlers();
    auto server = FileServer::create(options, printReport);
    std::string error;
    if (!server->start(error)) return line.fail(EXIT_FAILED, error);
    // The port is asked from the server, because with --port 0 the options do not tell which one
    // was picked. The flush lets a waiting script read it before any file arrives.
    std::printf("listening on 0.0.0.0:%u\n", static_cast<unsigned>(server->port()));
    std::fflush(stdout);

    Progress progress("serve");
    while (!platform::stopRequested()) {
        std::this_thread::sleep_for(pollInterval);
        server->poll();
        // Counts intact files only: with --count 2 and the results ok, failed, ok, the loop ends
        // after the third file. Both limits are tested after poll(), so timeouts it has just
        // reported are included.
        if (count > 0 && server->counters().intact >= count) break;
        if (idle.count() > 0 && server->quietFor() >= idle) break;
        // A total of 0 means unknown, as the server cannot tell how much is still to come.
        progress.update(server->counters().bytes, 0);
    }
    // The line is cleared before stop(), which may still print reports of unfinished files to the
    // same terminal.
    progress.finish();
    server->stop();
    // Read after stop(), since files that it cuts off are reported as failed there.
    return server->counters().failed > 0 ? EXIT_FAILED : EXIT_OK;
}

// Failures come in two kinds: a failed file is reported through the callback and remembered, while
// a false result of sendFiles() ends the command with its own error text.
int sendCommand(const std::vector<std::string>& words) {
    Variable<std::string> protocolOption("protocol", "", "protocol", false, false, "tcp");
    Variable<std::string> codecOption("codec", "", "codec", false, false, "none");
    Variable<std::string> asOption("as", "", "name");
    CommandLine line("send",
                     "lumo send [--protocol tcp|udp] [--codec none|generic|fixed] [--as NAME] HOST PORT FILE...",
                     "Sends each FILE to a lumo server, one after another. Over TCP the server answers each file and\n"
                     "the exit status is 0 only when every answer was OK; over UDP there is no answer, so the status\n"
                     "only says that everything was sent.");
    line.describe(protocolOption, "--protocol tcp|udp", "transport (default tcp)");
    line.describe(codecOption, "--codec none|generic|fixed", "compression of the data packets (default none)");
    line.describe(asOption, "--as NAME", "the name to store a single FILE under (default: its base name)");
    if (const int status = line.parse(words); status != EXIT_OK || line.helpAsked())
        return line.helpAsked() ? line.printUsage() : status;
    const std::vector<std::string>& operands = line.operands();
    // HOST, PORT and at least one FILE.
    if (operands.size() < 3) return line.usageError("expects HOST PORT FILE...");
    SendOptions options;
    if (!protocolIsUdp(line.text(protocolOption), options.udp))
        return line.usageError("unknown protocol '" + line.text(protocolOption) + "' (tcp or udp)");
    if (!codecFromName(line.text(codecOption), options.codec))
        return line.usageError("unknown codec '" + line.text(codecOption) + "' (none, generic or fixed)");
    options.host = operands[0];
    if (options.host.empty()) return line.usageError("HOST is empty");
    // Port 0 converts as a number but cannot be a destination, so it is refused separately.
    if (!argParser::TextConversion<std::uint16_t>::convert(operands[1], options.port) || options.port == 0)
        return line.usageError("bad port '" + operands[1] + "' (1 to 65535)");
    options.as = line.text(asOption);
    if (asOption.isSet() && options.as.empty()) return line.usageError("--as is empty");
    const std::vector<std::string> files(operands.begin() + 2, operands.end());
    // With several files they would all be stored under the same name.
    if (!options.as.empty() && files.size() > 1) return line.usageError("--as names a single FILE");

    bool allOk = true;
    std::string error;
    const bool connected = sendFiles(
        options, files,
        [&](const SendReport& report) {
            if (report.ok) {
                // Without an answer nobody has confirmed the file, so the "ok" is left out over
                // UDP.
                std::printf("sent %s %llu%s\n", printable(report.name).c_str(),
                            static_cast<unsigned long long>(report.bytes), options.udp ? "" : " ok");
                std::fflush(stdout);
            } else {
                // The status returned by fail() is not used here; allOk carries the failure to the
                // end, so later reports can still be printed.
                allOk = false;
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

} // namespace lumoUtils::tool
