// SPDX-License-Identifier: MIT
#include "atomicFile.hpp"

#include "platform.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace lumoUtils::tool {
namespace {

// Enough tries to get past stale temporary files of crashed runs, few enough to give up on a folder that refuses.
constexpr int createAttempts = 16;

// The process ID separates concurrent runs, the counter separates files within one run, and the
// clock's low 32 bits make a clash unlikely when a process ID is used again.
std::string temporaryName(const std::string& folder) {
    static std::atomic<std::uint32_t> counter{0};
    const auto clock = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[96];
    std::snprintf(text, sizeof text, ".lumo-%u-%u-%llx.tmp", static_cast<unsigned>(platform::processId()),
                  static_cast<unsigned>(counter.fetch_add(1)), clock & 0xFFFFFFFFull);
    return folder + text;
}

} // namespace

// Cuts after the last separator of either kind: "out/a.txt" gives "out/", and "a.txt" gives "".
std::string folderOf(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

AtomicFile::~AtomicFile() {
    discard();
}

bool AtomicFile::open(const std::string& target, std::string& error) {
    // Drops an unfinished earlier file, so one object can be used for several targets in turn.
    discard();
    const std::string folder = folderOf(target);
    for (int attempt = 0; attempt < createAttempts; ++attempt) {
        const std::string name = temporaryName(folder);
        std::string why;
        file_ = platform::createNewFile(name, why);
        if (file_ != nullptr) {
            target_ = target;
            temporary_ = name;
            cleanupSlot_ = platform::registerTemporary(name);
            return true;
        }
        error = why;
        std::error_code ignored;
        // Another try helps only if the name was taken. symlink_status() does not follow links, so
        // a dangling link counts as taken too. If nothing is there, the folder itself refused, and
        // the loop ends with that error.
        if (!std::filesystem::exists(std::filesystem::symlink_status(name, ignored))) break;
    }
    return false;
}

bool AtomicFile::write(const void* data, std::size_t length, std::string& error) {
    if (file_ == nullptr) {
        error = "not open";
        return false;
    }
    if (length == 0) return true;
    if (std::fwrite(data, 1, length, file_) != length) {
        error = platform::lastErrorText();
        // Closes and removes the file, so a later write() or commit() reports "not open" and
        // cannot complete a file with a gap.
        discard();
        return false;
    }
    return true;
}

bool AtomicFile::commit(bool replace, std::string& error) {
    if (file_ == nullptr) {
        error = "not open";
        return false;
    }
    // A full disk often shows only when the buffer is flushed or the file closed.
    const bool flushed = std::fflush(file_) == 0;
    // Read before fclose(), which could replace the system's last error.
    if (!flushed) error = platform::lastErrorText();
    const bool closed = std::fclose(file_) == 0;
    if (flushed && !closed) error = platform::lastErrorText();
    // The stream is gone even if fclose() failed; keeping the pointer would make discard() close
    // it twice.
    file_ = nullptr;
    // The rename is reached only when both the flush and the close succeeded.
    if (!flushed || !closed || !platform::renameFile(temporary_, target_, replace, error)) {
        std::remove(temporary_.c_str());
        forgetTemporary();
        return false;
    }
    forgetTemporary();
    return true;
}

void AtomicFile::discard() {
    // Closed before it is removed, as some systems refuse to delete an open file.
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        forgetTemporary();
    }
}

// Called once the file is removed or renamed, so the cleanup registration covers it until then.
// The empty name tells discard() that nothing is left to remove.
void AtomicFile::forgetTemporary() {
    platform::unregisterTemporary(cleanupSlot_);
    cleanupSlot_ = -1;
    temporary_.clear();
}

} // namespace lumoUtils::tool
