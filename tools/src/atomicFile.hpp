// SPDX-License-Identifier: MIT
// An output file that appears under its name only when it is complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace lumoUtils::tool {

/// Writes into a new temporary file beside the target and renames it into place on commit(), so a failure at any
/// point leaves no partial file under the target's name and no temporary file (the destructor removes it, and so
/// do the platform's cleanup handlers when a stop signal ends the process). Neither copyable nor movable, one owner.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    /// Removes the temporary file unless commit() succeeded.
    ~AtomicFile();

    /// Creates the temporary file in the folder of `target`. False with `error` set when it cannot be created.
    bool open(const std::string& target, std::string& error);
    /// Appends bytes. False with `error` set when the system refuses them (a full disk, say).
    bool write(const void* data, std::size_t length, std::string& error);
    /// Flushes and closes the temporary file and renames it to the target: over an existing target only with
    /// `replace`, otherwise an existing target makes it fail with the error "exists". On failure the temporary file
    /// is removed and the target is as it was.
    bool commit(bool replace, std::string& error);
    /// Removes the temporary file now (also done by the destructor).
    void discard();
    /// True between a successful open() and commit() or discard().
    bool isOpen() const { return file_ != nullptr; }

private:
    void forgetTemporary();

    std::FILE* file_ = nullptr;
    int cleanupSlot_ = -1;
    std::string target_;
    std::string temporary_;
};

/// The folder part of a path ("" for a bare name), with its trailing separator.
std::string folderOf(const std::string& path);

} // namespace lumoUtils::tool
