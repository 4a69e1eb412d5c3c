// SPDX-License-Identifier: MIT
#include "fileIo.hpp"

#include <filesystem>
#include <system_error>

namespace lumoUtils::tool {
namespace {

constexpr const char* standardInputName = "(standard input)";
constexpr const char* standardOutputName = "(standard output)";

// Reading and writing the same file would destroy it; a terminal or /dev/null on both sides harms nothing.
bool wouldDestroy(const platform::FileInfo& input, const platform::FileInfo& output) {
    // The kinds need checking on one side only, since both descriptions are of the same file once
    // sameFile() holds.
    return platform::sameFile(input, output) && input.kind != platform::FileKind::CHARACTER_DEVICE;
}

} // namespace

InputFile::~InputFile() {
    // Standard input is never owned, so it stays open for the rest of the process.
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

// Looks at the path twice: by name before opening, for a clearer message about folders, and
// through the open stream afterwards, so that info() describes what was really opened. A failure
// of the first look is not final; fopen then decides and supplies the error.
bool InputFile::open(const std::string& path, std::string& error) {
    if (path == "-") {
        file_ = stdin;
        name_ = standardInputName;
        info_ = platform::describeStream(stdin);
        return true;
    }
    name_ = path;
    // Some systems refuse to open a folder at all; say what it is rather than "permission denied".
    if (platform::describePath(path, info_, error) && info_.kind == platform::FileKind::DIRECTORY) {
        error = path + " is a folder";
        return false;
    }
    // Binary mode keeps Windows from translating line ends or stopping at a Ctrl-Z byte.
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        error = "cannot open " + path + ": " + platform::lastErrorText();
        return false;
    }
    // Set before the checks below, so the destructor closes the stream even when they refuse it.
    owned_ = true;
    info_ = platform::describeStream(file_);
    if (info_.kind == platform::FileKind::DIRECTORY) {
        error = path + " is a folder";
        return false;
    }
    if (info_.kind == platform::FileKind::REGULAR) {
        std::error_code failure;
        const auto bytes = std::filesystem::file_size(path, failure);
        // A size that cannot be read becomes 0, the same as unknown, and does not fail the open.
        size_ = failure ? 0 : static_cast<std::uint64_t>(bytes);
    }
    return true;
}

// Repeats fread until the buffer is full or a call brings nothing, so a short read from a pipe
// does not look like the end of the input. On failure `got` still counts the bytes that arrived
// before it.
bool InputFile::read(char* data, std::size_t length, std::size_t& got, std::string& error) {
    got = 0;
    while (got < length) {
        const std::size_t step = std::fread(data + got, 1, length - got, file_);
        got += step;
        if (step == 0) break;
    }
    if (std::ferror(file_) != 0) {
        error = "cannot read " + name_ + ": " + platform::lastErrorText();
        return false;
    }
    return true;
}

OutputFile::~OutputFile() {
    discard();
}

// Settles on one of two routes that write(), commit() and discard() then follow: a non-null
// direct_ means bytes go straight to a stream, otherwise they go to temporary_. The same-file
// check comes before either is opened.
bool OutputFile::open(const std::string& path, bool replace, const platform::FileInfo& input, std::string& error) {
    replace_ = replace;
    path_ = path;
    if (path == "-") {
        name_ = standardOutputName;
        if (wouldDestroy(input, platform::describeStream(stdout))) {
            error = "standard output is the input file";
            return false;
        }
        direct_ = stdout;
        return true;
    }
    name_ = path;
    platform::FileInfo output;
    if (!platform::describePath(path, output, error)) {
        // The right side is built in full before the assignment, so the reason already in `error`
        // survives behind the new prefix.
        error = "cannot write " + path + ": " + error;
        return false;
    }
    if (wouldDestroy(input, output)) {
        error = path + " is the input file";
        return false;
    }
    switch (output.kind) {
    case platform::FileKind::DIRECTORY: error = path + " is a folder"; return false;
    case platform::FileKind::CHARACTER_DEVICE:
    case platform::FileKind::OTHER:
        direct_ = platform::openExistingForWriting(path, error);
        if (direct_ == nullptr) {
            error = "cannot open " + path + ": " + error;
            return false;
        }
        // Marks the stream as ours to close, unlike standard output above.
        ownsDirect_ = true;
        return true;
    case platform::FileKind::REGULAR:
        // Refusing here saves the work of producing output that commit() would have to turn down.
        if (!replace) {
            error = path + " exists (use --force to replace it)";
            return false;
        }
        break;
    case platform::FileKind::MISSING: break;
    }
    if (!temporary_.open(path, error)) {
        error = "cannot create a file beside " + path + ": " + error;
        return false;
    }
    return true;
}

bool OutputFile::write(const void* data, std::size_t length, std::string& error) {
    if (direct_ != nullptr) {
        // The test for zero comes first so that an empty write, whose `data` may be null, never
        // reaches fwrite.
        if (length == 0 || std::fwrite(data, 1, length, direct_) == length) return true;
        error = "cannot write " + name_ + ": " + platform::lastErrorText();
        return false;
    }
    if (temporary_.write(data, length, error)) return true;
    error = "cannot write " + name_ + ": " + error;
    return false;
}

// Success can be told only here, because buffered bytes may fail to reach the system as late as
// the flush or the close.
bool OutputFile::commit(std::string& error) {
    if (direct_ != nullptr) {
        const bool flushed = std::fflush(direct_) == 0;
        if (!flushed) error = "cannot write " + name_ + ": " + platform::lastErrorText();
        bool closed = true;
        // Closes even after a failed flush, so the stream does not leak; the flush error is the
        // one kept in `error`.
        if (ownsDirect_) closed = std::fclose(direct_) == 0;
        if (flushed && !closed) error = "cannot write " + name_ + ": " + platform::lastErrorText();
        // Cleared on failure too, since the stream is already closed and the destructor's
        // discard() must not close it again.
        direct_ = nullptr;
        ownsDirect_ = false;
        return flushed && closed;
    }
    if (temporary_.commit(replace_, error)) return true;
    // The target can appear between open() and this point, so the refusal to replace is reported
    // here as well.
    error = error == "exists" ? path_ + " exists (use --force to replace it)" : "cannot write " + path_ + ": " + error;
    return false;
}

// Bytes already written to a direct stream cannot be taken back; only the temporary file is
// undone. Clearing direct_ makes a repeated call skip the close.
void OutputFile::discard() {
    if (direct_ != nullptr) {
        if (ownsDirect_) std::fclose(direct_);
        direct_ = nullptr;
        ownsDirect_ = false;
    }
    temporary_.discard();
}

bool pathExists(const std::string& path) {
    std::error_code ignored;
    // Looks at the link itself and does not follow it, so a link whose target is gone still counts
    // as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

bool hasSuffix(const std::string& name, const std::string& suffix) {
    // The size test comes first because the subtraction would wrap for a name shorter than the
    // suffix. For "a.gz" and ".gz" the comparison starts at 4 - 3 = 1.
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace lumoUtils::tool
