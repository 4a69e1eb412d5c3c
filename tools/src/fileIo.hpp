// SPDX-License-Identifier: MIT
// Streamed input and output for the pack and unpack commands; "-" is standard input or output.
#pragma once

#include "atomicFile.hpp"
#include "platform.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace lumoUtils::tool {

/// A file read from start to end, or standard input for "-". One owner, one thread.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    /// Opens `path`. False with `error` set ("cannot open NAME: REASON", "NAME is a folder") on failure.
    bool open(const std::string& path, std::string& error);
    /// Reads up to `length` bytes into `data`, fewer only at the end of the input; `got` says how many. False with
    /// `error` set when the system fails the read.
    bool read(char* data, std::size_t length, std::size_t& got, std::string& error);
    /// The size of a regular file when it was opened, 0 when unknown (a pipe).
    std::uint64_t size() const { return size_; }
    /// What the input is, for the same-file check of the output.
    const platform::FileInfo& info() const { return info_; }
    /// The name for messages: the path, or "(standard input)".
    const std::string& name() const { return name_; }

private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    std::uint64_t size_ = 0;
    platform::FileInfo info_;
    std::string name_;
};

/// Where a command's result goes, chosen so that no existing file is ever destroyed:
/// - "-" is standard output;
/// - an existing file that is not a regular file (a character or block device, a FIFO) is written into as it is
///   and never replaced, with or without `replace`;
/// - otherwise the bytes go to a temporary file beside the target, renamed into place by commit(), so a failure
///   leaves the target as it was and removes the temporary file; an existing target is replaced only with
///   `replace`.
/// A folder is refused, and so is the file the input comes from (same device and inode, through any name).
/// One owner, one thread.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    /// Opens the output at `path` for the input described by `input`. False with `error` set, before anything is
    /// written, when the output is refused or cannot be created.
    bool open(const std::string& path, bool replace, const platform::FileInfo& input, std::string& error);
    /// Appends bytes. False with `error` set when the system refuses them (a full disk, say).
    bool write(const void* data, std::size_t length, std::string& error);
    /// Finishes the output: flushes it, and renames a temporary file into place. False with `error` set on failure
    /// (the temporary file is then removed).
    bool commit(std::string& error);
    /// Gives up: removes the temporary file (also done by the destructor unless commit() succeeded).
    void discard();
    /// The name for messages: the path, or "(standard output)".
    const std::string& name() const { return name_; }

private:
    AtomicFile temporary_;
    std::FILE* direct_ = nullptr;
    bool ownsDirect_ = false;
    bool replace_ = false;
    std::string name_;
    std::string path_;
};

/// True when something (a file, a folder, a link) has the name `path`.
bool pathExists(const std::string& path);

/// Whether `name` ends in `suffix` and holds more than it.
bool hasSuffix(const std::string& name, const std::string& suffix);

} // namespace lumoUtils::tool
