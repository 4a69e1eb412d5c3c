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

// Wraps POSIX calls for the tool's other code. Calls that fail describe the cause through an error
// string, mostly from errno. Stop signals only set this flag, which running loops must ask for
// through stopRequested(); its type is one a signal handler may write.
volatile sig_atomic_t stopFlag = 0;

extern "C" void onStopSignal(int signalNumber) {
    stopFlag = signalNumber;
}

// Temporary files the cleanup handler removes. A slot is 0 free, 1 being filled or emptied, 2 holding a name that
// the handler may unlink; the handler only reads slots in state 2, so it never sees half a name.
constexpr int temporarySlots = 16;
constexpr std::size_t temporaryNameSize = 4096;
struct TemporarySlot {
    std::atomic<int> state{0};
    char name[temporaryNameSize];
};
TemporarySlot temporaries[temporarySlots];

extern "C" void onCleanupSignal(int signalNumber) {
    stopFlag = signalNumber;
    for (TemporarySlot& slot : temporaries)
        if (slot.state.load() == 2) ::unlink(slot.name);
    // Back to the default action (SA_RESETHAND did it already; a runtime that emulates signals may not), so the
    // signal raised again ends the process once this handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    ::raise(signalNumber);
}

// Opens `path` with `flags` as a stdio stream for writing; a new file (`created`) is removed again when the
// stream cannot be made.
std::FILE* openForWriting(const std::string& path, int flags, mode_t mode, bool created, std::string& error) {
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
        error = lastErrorText();
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        error = lastErrorText();
        ::close(fd);
        if (created) ::unlink(path.c_str());
    }
    return file;
}

FileInfo infoFrom(const struct stat& status) {
    FileInfo info;
    info.kind = S_ISREG(status.st_mode)   ? FileKind::REGULAR
                : S_ISDIR(status.st_mode) ? FileKind::DIRECTORY
                : S_ISCHR(status.st_mode) ? FileKind::CHARACTER_DEVICE
                                          : FileKind::OTHER;
    info.identified = true;
    info.device = static_cast<std::uint64_t>(status.st_dev);
    info.inode = static_cast<std::uint64_t>(status.st_ino);
    return info;
}

} // namespace

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool stdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

void setBinaryStandardStreams() {}

bool describePath(const std::string& path, FileInfo& info, std::string& error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        info = infoFrom(status);
        return true;
    }
    info = FileInfo();
    if (errno == ENOENT) return true;
    error = lastErrorText();
    return false;
}

FileInfo describeStream(std::FILE* stream) {
    struct stat status {};
    if (::fstat(::fileno(stream), &status) != 0) return FileInfo();
    return infoFrom(status);
}

std::FILE* openExistingForWriting(const std::string& path, std::string& error) {
    if (path.find('\0') != std::string::npos) {
        error = "name holds a zero byte";
        return nullptr;
    }
    // Opening a device or FIFO as it is: nothing is created or truncated.
    return openForWriting(path, O_WRONLY | O_CLOEXEC | O_NOCTTY, 0, false, error);
}

void installCleanupHandlers() {
    struct sigaction action {};
    action.sa_handler = onCleanupSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signalNumber);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}

int registerTemporary(const std::string& path) {
    if (path.size() >= temporaryNameSize) return -1;
    for (int index = 0; index < temporarySlots; ++index) {
        int expected = 0;
        if (!temporaries[index].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(temporaries[index].name, path.c_str(), path.size() + 1);
        temporaries[index].state.store(2);
        return index;
    }
    return -1;
}

void unregisterTemporary(int slot) {
    if (slot < 0 || slot >= temporarySlots) return;
    temporaries[slot].state.store(1);
    temporaries[slot].name[0] = '\0';
    temporaries[slot].state.store(0);
}

int stopSignalNumber() {
    return stopFlag;
}

void installStopHandlers() {
    // No flags are set, SA_RESTART included, so a blocking call can return with EINTR and let its
    // caller look at the flag.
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
    return openForWriting(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode, true, error);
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
        // For a moment both names refer to the file; the old one goes only after link() succeeded.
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
