// SPDX-License-Identifier: MIT
#include "fileIo.hpp"

#include "atomicFile.hpp"
#include "progress.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace lumoUtils::tool {
namespace {

// Moves whole files between memory and the disk or the standard streams in steps of 1 MiB,
// updating a Progress after each step. Input is checked by type and size where the file system can
// tell, then read by one loop that enforces the limit for files and pipes alike. Output to a path
// goes through an AtomicFile, whose commit() has to come last, after head and body are both
// written. Output to the standard stream has no such final step, so a failure there can leave part
// of the data already sent.
constexpr std::size_t chunkSize = 1u << 20;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// `expected` only sizes the buffer and the progress display, with 0 for an unknown size; `limit`
// alone decides how much is accepted.
bool readStream(std::FILE* stream, std::uint64_t limit, std::uint64_t expected, std::string& data, std::string& error,
                Progress& progress) {
    data.clear();
    if (expected > 0) data.reserve(static_cast<std::size_t>(expected));
    for (;;) {
        const std::size_t before = data.size();
        // Grows by a full chunk so that fread can fill the string in place, then cuts back to what
        // arrived. An input of 2.5 MiB takes three passes; one of exactly 2 MiB also takes three,
        // the last reading 0 bytes.
        data.resize(before + chunkSize);
        const std::size_t got = std::fread(&data[before], 1, chunkSize, stream);
        data.resize(before + got);
        // Tested on each pass, so an endless stream is given up at most one chunk past the limit.
        // Exactly `limit` bytes are accepted.
        if (data.size() > limit) {
            error = "too large: the format holds less than 4 GiB";
            return false;
        }
        progress.update(data.size(), expected);
        if (got < chunkSize) break;
    }
    // A short read ends the loop both at the end of the input and on an error; only ferror tells
    // them apart.
    if (std::ferror(stream) != 0) {
        error = "read failed";
        return false;
    }
    return true;
}

// `done` belongs to the caller and runs on from head to body, so the progress covers both as one
// total.
bool writeAll(std::FILE* stream, const std::string& bytes, std::uint64_t& done, std::uint64_t total,
              Progress& progress) {
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunkSize) {
        const std::size_t length = std::min(chunkSize, bytes.size() - offset);
        if (std::fwrite(bytes.data() + offset, 1, length, stream) != length) return false;
        done += length;
        progress.update(done, total);
    }
    return true;
}

} // namespace

bool pathExists(const std::string& path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a link whose target is gone still counts as a taken
    // name.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

bool readInput(const std::string& path, std::uint64_t limit, std::string& data, std::string& error,
               Progress& progress) {
    if (path == "-") return readStream(stdin, limit, 0, data, error, progress);
    std::error_code failure;
    const auto status = std::filesystem::status(path, failure);
    if (failure || !std::filesystem::exists(status)) {
        error = "cannot open " + path + ": no such file";
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        error = path + " is a folder";
        return false;
    }
    // Stays 0 for pipes and devices, which have no size to check beforehand; readStream then
    // applies the limit while reading.
    std::uint64_t size = 0;
    if (std::filesystem::is_regular_file(status)) {
        size = std::filesystem::file_size(path, failure);
        if (!failure && size > limit) {
            error = path + " is too large (" + std::to_string(size) + " bytes): the format holds less than 4 GiB";
            return false;
        }
    }
    FilePointer file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    if (!readStream(file.get(), limit, size, data, error, progress)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool writeOutput(const std::string& path, bool replace, const std::string& head, const std::string& body,
                 std::string& error, Progress& progress) {
    const std::uint64_t total = head.size() + body.size();
    std::uint64_t done = 0;
    if (path == "-") {
        // stdio may still hold bytes after a successful fwrite, so a full disk or a closed pipe
        // may show up only at the flush.
        if (!writeAll(stdout, head, done, total, progress) || !writeAll(stdout, body, done, total, progress) ||
            std::fflush(stdout) != 0) {
            error = "cannot write standard output";
            return false;
        }
        return true;
    }
    AtomicFile file;
    if (!file.open(path, error)) {
        error = "cannot create a file beside " + path + ": " + error;
        return false;
    }
    for (const std::string* piece : {&head, &body}) {
        for (std::size_t offset = 0; offset < piece->size(); offset += chunkSize) {
            const std::size_t length = std::min(chunkSize, piece->size() - offset);
            if (!file.write(piece->data() + offset, length, error)) {
                error = "cannot write " + path + ": " + error;
                return false;
            }
            done += length;
            progress.update(done, total);
        }
    }
    // The exact text "exists" is how commit() tells a taken name from other failures, so it must
    // match what AtomicFile sets.
    if (!file.commit(replace, error)) {
        error =
            error == "exists" ? path + " exists (use --force to replace it)" : "cannot write " + path + ": " + error;
        return false;
    }
    return true;
}

} // namespace lumoUtils::tool
