// SPDX-License-Identifier: MIT
// Running lumo from the tests on POSIX systems: through /bin/sh, and fork/exec where signals are needed.
#include "toolRunner.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace toolTest::system {
namespace {

// Starts lumo in two ways and gives the tests FIFOs, devices, terminals and sockets to use around
// it. commandLine quotes everything for /bin/sh, and exitStatus decodes what std::system or
// waitpid returns. start and runOnTerminal instead fork and exec, which gives them a process id
// for terminate and waitFor. A child got from start has to be collected with waitFor, and the
// descriptors from feedFifo and connectFrom belong to the caller until passed to closeFifo and
// closeConnection.
std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new one opened: it's becomes 'it'\''s'. An empty text becomes '' and
            // stays an argument of its own.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// The program and its arguments, and execv's view of them (valid while `words` lives).
std::vector<std::string> programWords(const std::vector<std::string>& args) {
    std::vector<std::string> words{LUMO_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// The pointers lead into the strings of `words`, so that vector must neither change nor go away
// before execv.
std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    return argv;
}

} // namespace

std::string commandLine(const std::string& program, const std::vector<std::string>& args, const std::string& in,
                        const std::string& out, const std::string& err) {
    // exec replaces the shell with lumo, so the status std::system returns is lumo's own,
    // including death by a signal.
    std::string line = "exec " + quote(program);
    for (const std::string& arg : args)
        line += " " + quote(arg);
    return line + " <" + quote(in) + " >" + quote(out) + " 2>" + quote(err);
}

int exitStatus(int systemResult) {
    if (systemResult == -1) return -1;
    if (WIFEXITED(systemResult)) return WEXITSTATUS(systemResult);
    // Follows the shell's convention for signals: a process ended by SIGTERM (15) gives 143, which
    // keeps it apart from ordinary small exit statuses.
    return 128 + (WIFSIGNALED(systemResult) ? WTERMSIG(systemResult) : 0);
}

std::string programPath() {
    return LUMO_PROGRAM;
}

std::string emptyInput() {
    return "/dev/null";
}

bool hasSignals() {
    return true;
}

long start(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    // The argument list is built before the fork, because a child forked from a program with
    // several threads may only make async-signal-safe calls until it execs.
    std::vector<std::string> words = programWords(args);
    const std::vector<char*> argv = argvOf(words);
    const pid_t child = ::fork();
    if (child == 0) {
        const int input = ::open("/dev/null", O_RDONLY);
        const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int error = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(input, 0);
        ::dup2(output, 1);
        ::dup2(error, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Only the parent gets here: the child either becomes lumo or leaves through _exit(127), which
    // skips the exit handlers and stream buffers copied from the test.
    return child;
}

void terminate(long process, int signalNumber) {
    ::kill(static_cast<pid_t>(process), signalNumber);
}

// Polls with WNOHANG every 10 ms, since waitpid has no timeout of its own. The process must be a
// child of the test program. A successful wait also reaps it, so its status can be fetched only
// once.
int waitFor(long process, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(static_cast<pid_t>(process), &status, WNOHANG);
        if (done == process) return exitStatus(status);
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(static_cast<pid_t>(process), SIGKILL);
    // After SIGKILL a blocking wait reaps the child, so that no zombie stays behind.
    int status = 0;
    ::waitpid(static_cast<pid_t>(process), &status, 0);
    return -1;
}

void setEnvironment(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

int shell(const std::string& command) {
    return exitStatus(std::system(command.c_str()));
}

bool makeFifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0600) == 0;
}

int feedFifo(const std::string& path, const std::string& bytes) {
    // Opening for both reading and writing succeeds on Linux with no reader present, where a
    // non-blocking O_WRONLY would fail with ENXIO.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) return -1;
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno != EAGAIN) {
            break;
        } else {
            // The pipe is full. Waiting at most 50 ms at a time lets the loop look at its deadline
            // again.
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, 50);
        }
    }
    // The descriptor stays open on success, because a FIFO drops its unread bytes once its last
    // descriptor is closed.
    if (done == bytes.size()) return fd;
    ::close(fd);
    return -1;
}

void closeFifo(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

bool makeNullDevice(const std::string& path) {
    // Major 1, minor 3 is the null device on Linux.
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
    // A folder mounted nodev holds the node but refuses to open it.
    const int fd = ::open(path.c_str(), O_WRONLY);
    // The node is removed again, so a false result leaves nothing at `path`.
    if (fd < 0) {
        ::unlink(path.c_str());
        return false;
    }
    ::close(fd);
    return true;
}

bool runOnTerminal(const TempFolder& scratch, const std::vector<std::string>& args, OnTerminal which, Run& run,
                   const std::string& inputFile) {
    // Clears what an earlier run left; status -1 then means below that the child has not been
    // reaped yet.
    run = Run();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    // ptsname returns a static buffer, so the name is copied at once, before the fork.
    const std::string slave = ::ptsname(master);
    // These names are fixed, so runs that share a scratch folder must follow one another.
    const std::string fileOut = scratch.path("terminal-run-out");
    const std::string fileErr = scratch.path("terminal-run-err");
    std::vector<std::string> words = programWords(args);
    const std::vector<char*> argv = argvOf(words);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        // setsid left the child without a controlling terminal; as session leader it gets this one
        // on Linux by opening it without O_NOCTTY.
        const int terminal = ::open(slave.c_str(), O_RDWR);
        const int input = ::open(inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY);
        const int output =
            which == OnTerminal::STDERR ? ::open(fileOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : terminal;
        const int error =
            which == OnTerminal::STDOUT ? ::open(fileErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : terminal;
        ::dup2(input, 0);
        ::dup2(output, 1);
        ::dup2(error, 2);
        ::close(master);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The terminal reads EIO once the child and everything it started have closed their ends.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        // When nothing was shown for 100 ms, the child is checked as well: a process it started
        // could hold the terminal open after it ended, and EIO would not come.
        if (::poll(&ready, 1, 100) <= 0) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                run.status = exitStatus(status);
                break;
            }
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    // Skipped when the loop has already reaped the child, as a second wait could not find it.
    // Otherwise the child gets 10 s more before waitFor kills it and returns -1.
    if (run.status < 0) run.status = waitFor(child, std::chrono::seconds(10));
    ::close(master);
    (which == OnTerminal::STDERR ? run.err : run.out) = shown;
    if (which == OnTerminal::STDERR) run.out = readFile(fileOut);
    if (which == OnTerminal::STDOUT) run.err = readFile(fileErr);
    return true;
}

long largestChildKib() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // Linux counts this in KiB. It is a high-water mark over all children waited for, so it never
    // falls: a small run after a large one still shows the large one.
    return usage.ru_maxrss;
}

int connectFrom(const std::string& source, std::uint16_t port) {
    // Close-on-exec keeps lumo processes started later from inheriting the connection, which would
    // hold it open after closeConnection.
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    // Binding before connecting fixes the source address; the local port stays 0, so the system
    // picks one. The first step that fails ends the chain, and the socket is closed.
    if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr) != 1 ||
        ::bind(connection, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(connection, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(connection);
        return -1;
    }
    return connection;
}

bool sendAll(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL
        // turns a vanished peer into an error instead of a SIGPIPE that would end the test
        // program.
        const ssize_t result = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return false;
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

void closeConnection(int connection) {
    ::close(connection);
}

} // namespace toolTest::system
