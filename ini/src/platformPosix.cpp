// SPDX-License-Identifier: MIT
// File operations on POSIX systems.
#include "platform.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumoUtils::iniParser::detail::platform {
namespace {

// Enough for any sane chain of links; the system's own limit is of the same order.
constexpr int maxLinkHops = 40;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    // Closes now and tells whether the close succeeded: a failed close can mean lost data.
    bool close() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links until a name that is not one (it may not exist yet).
bool resolveTarget(const std::string& fileName, std::string& target) {
    std::string path = fileName;
    for (int hop = 0; hop <= maxLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) return false;
            target = path;
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            target = path;
            return true;
        }
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        for (;;) {
            const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
            if (length < 0) return false;
            if (static_cast<std::size_t>(length) < buffer.size()) {
                const std::string link(buffer.data(), static_cast<std::size_t>(length));
                path = (!link.empty() && link[0] == '/') ? link : directoryOf(path) + link;
                break;
            }
            buffer.resize(buffer.size() * 2);
        }
    }
    return false;
}

std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[64];
    std::snprintf(text, sizeof text, ".%ld.%u.%llx", static_cast<long>(::getpid()), counter.fetch_add(1), now);
    return text;
}

// A new file is created with 0666 like a plain open, so the umask and default ACLs of the directory apply as they
// would. A replacement starts with no more than the old file's bits, so that nobody can open it while it is more
// open than the file it replaces; the exact bits follow with fchmod.
int createTemporary(const std::string& target, std::string& tempName, mode_t mode) {
    const auto slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // A short stem keeps the name within the system's limit for one path component.
    const std::string stem = target.substr(slash == std::string::npos ? 0 : slash + 1, 64);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = directory + "." + stem + ".tmp" + uniqueSuffix();
        const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool writeAll(int fd, std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool writeTemporary(FileDescriptor& file, std::string_view text, const struct stat* previous) {
    if (previous != nullptr) {
        // Keep the owner and group as a plain open would, where the system lets us (root; or a group the saver
        // belongs to). Otherwise the saver owns the new file. Before fchmod, as a change of owner clears set-id bits.
        [[maybe_unused]] const bool ownerKept = ::fchown(file.get(), previous->st_uid, previous->st_gid) == 0 ||
                                                ::fchown(file.get(), static_cast<uid_t>(-1), previous->st_gid) == 0;
        // Carry the old permission bits over; failing to do so could leave a private file readable by others.
        if (::fchmod(file.get(), previous->st_mode & 07777) != 0) return false;
    }
    if (!writeAll(file.get(), text)) return false;
    // The data must be on disk before the rename makes it the file, or a crash could leave an empty file.
    if (::fsync(file.get()) != 0) return false;
    return file.close();
}

} // namespace

std::string_view textLineEnd() noexcept {
    return "\n";
}

bool readWholeFile(const std::string& fileName, std::string& content) {
    int fd;
    do {
        fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) return false;
    // The size is only a hint (files in /proc report 0, a growing file more than expected): read to the end.
    std::size_t capacity = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 65536;
    content.resize(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) content.resize(content.size() * 2);
        const ssize_t got = ::read(fd, &content[used], content.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    content.resize(used);
    return true;
}

bool replaceFile(const std::string& fileName, std::string_view text) {
    if (fileName.empty()) return false;
    std::string target;
    if (!resolveTarget(fileName, target)) return false;
    struct stat previous {};
    bool exists = ::stat(target.c_str(), &previous) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && !S_ISREG(previous.st_mode)) return false;
    // The rename needs only the directory's permission; a file its user may not write stays as a plain open
    // would leave it.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;

    std::string tempName;
    const int fd = createTemporary(target, tempName, exists ? previous.st_mode & 0777 : 0666);
    if (fd < 0) return false;
    FileDescriptor file(fd);
    if (!writeTemporary(file, text, exists ? &previous : nullptr) || ::rename(tempName.c_str(), target.c_str()) != 0) {
        ::unlink(tempName.c_str());
        return false;
    }
    return true;
}

} // namespace lumoUtils::iniParser::detail::platform
