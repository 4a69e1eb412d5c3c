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
