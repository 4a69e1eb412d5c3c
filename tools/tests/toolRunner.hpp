// SPDX-License-Identifier: MIT
// Runs the built lumo program as a user would: real files, real exit statuses, standard streams in files.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace toolTest {

/// What a finished run left: its exit status and what it wrote.
struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

/// A fresh folder under the system's temporary folder, removed with everything in it by the destructor.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    /// The folder joined with `name`.
    std::string path(const std::string& name = std::string()) const;

private:
    std::string root_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
/// The names in a folder, sorted.
std::vector<std::string> listFolder(const std::string& path);

/// Runs lumo with `args`, standard input from `inputFile` (none: an empty input), standard output and error into
/// files of `scratch`; waits for it to end.
Run runLumo(const TempFolder& scratch, const std::vector<std::string>& args, const std::string& inputFile = "");

/// A lumo process running on a thread of the test until it ends by itself (every test server has --idle or
/// --count). wait() joins it.
class Background {
public:
    Background(const TempFolder& scratch, std::vector<std::string> args);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    /// The port from the server's first line "listening on ADDRESS:PORT", waiting at most 20 s; 0 if none came.
    std::uint16_t port();
    /// Waits at most `timeout` until the standard output holds `text`; true if it came.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    /// Waits for the process to end and returns what it left.
    Run wait();

private:
    std::string out_;
    std::string err_;
    std::string tag_;
    Run run_;
    std::thread thread_;
    bool joined_ = false;
};

/// Bytes that look like nothing in particular: every byte value, in a fixed pseudo-random order.
std::string binaryBytes(std::size_t size, std::uint32_t seed = 1);
/// Text made of words, which both codecs shrink.
std::string textBytes(std::size_t size);

// The system-specific part (toolRunnerPosix.cpp / toolRunnerWindows.cpp).
namespace system {
/// The full command line for the system's shell, from the program and its arguments, with the redirections.
std::string commandLine(const std::string& program, const std::vector<std::string>& args, const std::string& in,
                        const std::string& out, const std::string& err);
/// The exit status within std::system's result.
int exitStatus(int systemResult);
/// The path of the lumo program as this system names it.
std::string programPath();
/// A file that reads as empty.
std::string emptyInput();
/// Whether signals can be sent to a lumo process (not under Wine).
bool hasSignals();
/// Starts lumo with `args` in the background (POSIX); returns its process id.
long start(const std::vector<std::string>& args, const std::string& out, const std::string& err);
/// Sends SIGTERM (or `signalNumber`) to the process.
void terminate(long process, int signalNumber = 15);
/// Waits at most `timeout` for the process to end; its exit status, or -1 (the process is then killed).
int waitFor(long process, std::chrono::milliseconds timeout);
/// Sets an environment variable for the programs the test starts from now on.
void setEnvironment(const std::string& name, const std::string& value);
/// Runs a shell command (as root, for mounts); its exit status.
int shell(const std::string& command);
/// Makes a FIFO at `path`; false where there are none (Windows).
bool makeFifo(const std::string& path);
/// Opens the FIFO at `path` for writing without waiting for a reader, writes `bytes` into it (waiting at most 20 s
/// for a reader to take them) and returns the open descriptor for closeFifo(); -1 on failure. The test holds the
/// reading end too, so a reader that goes away never raises SIGPIPE in the test.
int feedFifo(const std::string& path, const std::string& bytes);
void closeFifo(int descriptor);
/// Makes a character device at `path` that works as /dev/null does; false where the user may not (no root, a
/// folder mounted nodev) or the system has none.
bool makeNullDevice(const std::string& path);
/// Which standard streams runOnTerminal puts on the pseudo-terminal; the others go to files of the scratch folder.
enum class OnTerminal { STDOUT, STDERR, BOTH };
/// Runs lumo with `args` and standard input from `inputFile` (none: empty), the chosen streams on a new
/// pseudo-terminal; what the terminal showed is in `out` (STDOUT, BOTH) or `err` (STDERR). Waits at most 60 s.
/// False where there are no pseudo-terminals (Windows).
bool runOnTerminal(const TempFolder& scratch, const std::vector<std::string>& args, OnTerminal which, Run& run,
                   const std::string& inputFile = "");
/// The maximum resident memory, in KiB, of the largest process the test program has waited for.
long largestChildKib();
/// A TCP connection from the loopback address `source` (127.x.y.z) to 127.0.0.1:`port`, so a test can play peers
/// of several addresses; its descriptor, or -1 where that cannot be done (not POSIX, or the connect failed).
int connectFrom(const std::string& source, std::uint16_t port);
/// Sends all the bytes on such a connection; false when the peer is gone.
bool sendAll(int connection, const std::string& bytes);
void closeConnection(int connection);
} // namespace system

} // namespace toolTest
