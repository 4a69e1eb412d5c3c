// SPDX-License-Identifier: MIT
// What the lumo tool needs from the operating system, without its headers: terminals, stop signals, files that
// are created only when new, and renames that may or may not replace their target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace lumoUtils::tool::platform {

/// True when standard error is a terminal (progress lines are only drawn there).
bool stderrIsTerminal();

/// True when standard output is a terminal (packed data is not written there unasked).
bool stdoutIsTerminal();

/// What a name or an open stream stands for.
enum class FileKind { MISSING, REGULAR, DIRECTORY, CHARACTER_DEVICE, OTHER };

/// The kind of a file and, when `identified`, the numbers that tell whether two names reach the same file (device
/// and inode on POSIX, volume serial and file index on Windows).
struct FileInfo {
    FileKind kind = FileKind::MISSING;
    bool identified = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

/// True when both describe one file that exists.
inline bool sameFile(const FileInfo& a, const FileInfo& b) {
    return a.identified && b.identified && a.device == b.device && a.inode == b.inode;
}

/// Describes what `path` names, following links. A name that does not exist is MISSING and no error; false with
/// `error` set (the system's reason) when the system cannot tell.
bool describePath(const std::string& path, FileInfo& info, std::string& error);

/// Describes the file behind an open stream (standard input or output, say); MISSING when the system cannot tell.
FileInfo describeStream(std::FILE* stream);

/// Opens an existing file that is not a regular file (a device, a FIFO) for writing as it is: nothing is created,
/// truncated or replaced. Returns null and sets `error` (the system's reason) on failure.
std::FILE* openExistingForWriting(const std::string& path, std::string& error);

/// Makes SIGINT, SIGTERM and SIGHUP (on Windows, Ctrl+C and closing the console) remove every registered temporary
/// file and then end the process by that signal, as if the tool had not caught it. On Windows the files are left to
/// the owner of the handle to remove: the handler only sets the flag of stopRequested(), which the tool polls.
void installCleanupHandlers();

/// Registers a temporary file for removal by the cleanup handlers; returns its slot, or -1 when every slot is
/// taken (the file is then only removed by its owner). Safe on any thread.
int registerTemporary(const std::string& path);

/// Takes back a registration of registerTemporary() (no effect for -1).
void unregisterTemporary(int slot);

/// The number of the stop signal that arrived (SIGINT 2, SIGTERM 15, SIGHUP 1), 0 when none did.
int stopSignalNumber();

/// Switches standard input and output to binary mode, so packed data passes through them unchanged.
void setBinaryStandardStreams();

/// Makes SIGINT and SIGTERM (on Windows, Ctrl+C and closing the console) set a flag instead of ending the process.
void installStopHandlers();

/// True once a stop signal arrived after installStopHandlers().
bool stopRequested();

/// Creates `path` for writing in binary mode, failing when anything (a file, a link, a folder) has that name.
/// Returns null and sets `error` on failure.
std::FILE* createNewFile(const std::string& path, std::string& error);

/// As createNewFile(), readable and writable by its owner only (mode 0600) where the system has modes.
std::FILE* createPrivateFile(const std::string& path, std::string& error);

/// Renames `from` to `to`; with `replace` an existing file `to` is replaced at once, without it the rename fails
/// (and changes nothing) when `to` exists. Returns false and sets `error` on failure.
bool renameFile(const std::string& from, const std::string& to, bool replace, std::string& error);

/// A name that the system gives a special meaning in every folder (the Windows device names CON, NUL, COM1 ...);
/// never true on POSIX.
bool isReservedFileName(const std::string& name);

/// The characters that separate or qualify path components on this system, beyond '/' and '\\'.
const char* extraPathCharacters();

/// The process id, for names of temporary files.
std::uint32_t processId();

/// The text of the last C library error (errno).
std::string lastErrorText();

} // namespace lumoUtils::tool::platform
