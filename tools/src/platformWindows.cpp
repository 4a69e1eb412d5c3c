// SPDX-License-Identifier: MIT
// The tool's system layer on Windows.
#include "platform.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

namespace lumoUtils::tool::platform {
namespace {

// Atomic because Windows runs the console handler on a thread of its own, while the tool polls
// from others. Nothing here sets it back to false.
std::atomic<bool> stopFlag{false};

// TRUE tells the system that the event is handled, so on Ctrl+C the default handler does not end
// the process and the tool can stop by itself.
BOOL WINAPI onConsoleEvent(DWORD) {
    stopFlag = true;
    return TRUE;
}

// Only a disk file whose details can be read gets `identified`; for anything else sameFile() is
// false. An invalid handle or a failed query leaves the kind MISSING.
FileInfo infoFromHandle(HANDLE handle) {
    FileInfo info;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return info;
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR) {
        info.kind = FileKind::CHARACTER_DEVICE;
        return info;
    }
    // Pipes end up here, as do handles whose type the system does not know.
    if (type != FILE_TYPE_DISK) {
        info.kind = FileKind::OTHER;
        return info;
    }
    BY_HANDLE_FILE_INFORMATION details{};
    if (!GetFileInformationByHandle(handle, &details)) return info;
    info.kind = (details.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::DIRECTORY : FileKind::REGULAR;
    info.identified = true;
    info.device = details.dwVolumeSerialNumber;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 4294967298.
    info.inode = static_cast<std::uint64_t>(details.nFileIndexHigh) << 32 | details.nFileIndexLow;
    return info;
}

// Takes the code as an argument because a later system call may replace the value of
// GetLastError().
std::string windowsErrorText(DWORD code) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    std::string result(text, length);
    // System messages end in a full stop and a line break; without them the text fits into a
    // longer line, as in "Access is denied".
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    // FormatMessageA returns length 0 when it has no text for the code, which leaves for example
    // "error 5".
    return result.empty() ? "error " + std::to_string(code) : result;
}

} // namespace

bool stderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

bool stdoutIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

bool describePath(const std::string& path, FileInfo& info, std::string& error) {
    info = FileInfo();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Fetched first, before another call can change it. A missing parent folder counts as a
        // missing file, not as an error.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        error = windowsErrorText(code);
        return false;
    }
    // Opening with no access rights and backup semantics reaches folders too and disturbs no one.
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // The name exists, as its attributes were read, but it cannot be opened. The attributes still
    // tell a folder; anything else becomes OTHER, without the numbers that identify it.
    if (handle == INVALID_HANDLE_VALUE) {
        info.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::DIRECTORY : FileKind::OTHER;
        return true;
    }
    info = infoFromHandle(handle);
    CloseHandle(handle);
    return true;
}

FileInfo describeStream(std::FILE* stream) {
    // The handle still belongs to the stream, so it is not closed here, unlike the one
    // describePath() opens.
    return infoFromHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

std::FILE* openExistingForWriting(const std::string& path, std::string& error) {
    // The mode "r+b" opens only what exists and keeps its content, whereas "wb" would create or
    // truncate.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) error = lastErrorText();
    return file;
}

void installCleanupHandlers() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Always reports that there is no slot, which leaves removal to the file's owner;
// unregisterTemporary() therefore has nothing to undo.
int registerTemporary(const std::string&) {
    return -1;
}

void unregisterTemporary(int) {}

int stopSignalNumber() {
    // The event's type is not kept, so every stop is reported as 2, the number of SIGINT.
    return stopFlag.load() ? 2 : 0;
}

void setBinaryStandardStreams() {
    // In text mode the C library would turn line feeds into CR LF on output and take Ctrl+Z as the
    // end of input, which ruins packed data.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

void installStopHandlers() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() {
    return stopFlag.load();
}

std::FILE* createNewFile(const std::string& path, std::string& error) {
    if (path.find('\0') != std::string::npos) {
        error = "name holds a zero byte";
        return nullptr;
    }
    // _O_CREAT with _O_EXCL tests and creates in one step, so no file that appears in between is
    // overwritten. _O_NOINHERIT keeps child processes from holding the file open.
    const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        error = lastErrorText();
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        // The error text comes first because the two calls below may change errno. The file is
        // closed before it is removed, as Windows does not delete a file that the C library still
        // holds open.
        error = lastErrorText();
        _close(fd);
        _unlink(path.c_str());
    }
    return file;
}

// Windows files have no mode bits; who may read a file is the folder's access list.
std::FILE* createPrivateFile(const std::string& path, std::string& error) {
    return createNewFile(path, error);
}

bool renameFile(const std::string& from, const std::string& to, bool replace, std::string& error) {
    // Without the replace flag the move fails when the target exists. Copying is not allowed
    // either, so a move to another volume fails instead of becoming a slow copy.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExA(from.c_str(), to.c_str(), flags)) return true;
    const DWORD code = GetLastError();
    // The word "exists" is the same as in the POSIX version, so callers can handle a taken name
    // alike on both systems.
    error =
        (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) ? std::string("exists") : windowsErrorText(code);
    return false;
}

// Compares only the part before the first dot: "nul.tar.gz" gives "nul", then "NUL", and is
// reserved.
bool isReservedFileName(const std::string& name) {
    // The device names are reserved with any extension and in any letter case.
    std::string stem = name.substr(0, name.find('.'));
    // Blanks before the dot do not count either, so "con .txt" is still the device.
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    // The parameter is unsigned because toupper() is undefined for negative values, which plain
    // char can give for non-ASCII letters.
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : devices)
        if (stem == device) return true;
    // Exactly one digit may follow: "LPT1" is reserved, while "COM10" has five characters and
    // passes.
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '0' &&
        stem[3] <= '9')
        return true;
    // Windows drops trailing dots and blanks, so "a." would write "a".
    return !name.empty() && (name.back() == '.' || name.back() == ' ');
}

const char* extraPathCharacters() {
    return ":*?\"<>|";
}

std::uint32_t processId() {
    return static_cast<std::uint32_t>(_getpid());
}

std::string lastErrorText() {
    // Covers only C library calls such as _open and fopen; errors of the Windows API go through
    // windowsErrorText().
    return std::strerror(errno);
}

} // namespace lumoUtils::tool::platform
