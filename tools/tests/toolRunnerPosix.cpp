// SPDX-License-Identifier: MIT
// Running lumo from the tests on POSIX systems: through /bin/sh, and fork/exec where signals are needed.
#include "toolRunner.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace toolTest::system {
namespace {

// Gives the tests two ways to run the program. One is a quoted line for the shell that std::system
// starts; the other is a direct fork and exec, which yields a process id for terminate() and
// waitFor(). Both report through exitStatus(), so a status means the same either way. Within
// single quotes the shell takes everything literally except the quote itself, so it's becomes
// 'it'\''s'.
std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

} // namespace

std::string commandLine(const std::string& program, const std::vector<std::string>& args, const std::string& in,
                        const std::string& out, const std::string& err) {
    // With exec the shell turns into the program, so a signal that kills it reaches exitStatus()
    // as a signal.
    std::string line = "exec " + quote(program);
    for (const std::string& arg : args)
        line += " " + quote(arg);
    return line + " <" + quote(in) + " >" + quote(out) + " 2>" + quote(err);
}

int exitStatus(int systemResult) {
    if (systemResult == -1) return -1;
    if (WIFEXITED(systemResult)) return WEXITSTATUS(systemResult);
    // Follows the shell's convention: death by signal 9 gives 137, which differs from the -1 of a
    // failed std::system.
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
    std::vector<std::string> words{LUMO_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change or go away before execv.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // The argument list is built before the fork, so the child has nothing to allocate. If execv
    // fails, _exit leaves with 127 without running the test program's exit handlers or flushing
    // its copied buffers.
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
    return child;
}

void terminate(long process, int signalNumber) {
    ::kill(static_cast<pid_t>(process), signalNumber);
}

int waitFor(long process, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the process still runs. A successful call reaps it, so its
        // status can be collected once only.
        const pid_t done = ::waitpid(static_cast<pid_t>(process), &status, WNOHANG);
        if (done == process) return exitStatus(status);
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(static_cast<pid_t>(process), SIGKILL);
    // After SIGKILL a blocking wait reaps the process, so no zombie stays behind.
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

} // namespace toolTest::system
