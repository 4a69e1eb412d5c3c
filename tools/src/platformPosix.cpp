// SPDX-License-Identifier: MIT
// The tool's system layer on POSIX systems.
#include "platform.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumoUtils::tool::platform {
namespace {

volatile sig_atomic_t stopFlag = 0;

extern "C" void onStopSignal(int) {
    stopFlag = 1;
}

} // namespace

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void setBinaryStandardStreams() {}

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A sender whose server went away must see an error from its write, not die.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

bool stopRequested() {
    return stopFlag != 0;
}

namespace {

std::FILE* createWithMode(const std::string& path, mode_t mode, std::string& error) {
    if (path.find('\0') != std::string::npos) {
        error = "name holds a zero byte";
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        error = lastErrorText();
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        error = lastErrorText();
        ::close(fd);
        ::unlink(path.c_str());
    }
    return file;
}

} // namespace

std::FILE* createNewFile(const std::string& path, std::string& error) {
    return createWithMode(path, 0644, error);
}

std::FILE* createPrivateFile(const std::string& path, std::string& error) {
    return createWithMode(path, 0600, error);
}

bool renameFile(const std::string& from, const std::string& to, bool replace, std::string& error) {
    if (replace) {
        if (::rename(from.c_str(), to.c_str()) == 0) return true;
        error = lastErrorText();
        return false;
    }
    // link() fails when the target exists, so no file that appears meanwhile is ever replaced.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = errno == EEXIST ? std::string("exists") : lastErrorText();
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

bool isReservedFileName(const std::string&) {
    return false;
}

const char* extraPathCharacters() {
    return "";
}

std::uint32_t processId() {
    return static_cast<std::uint32_t>(::getpid());
}

std::string lastErrorText() {
    return std::strerror(errno);
}

} // namespace lumoUtils::tool::platform
