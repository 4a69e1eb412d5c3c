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

std::atomic<bool> stopFlag{false};

BOOL WINAPI onConsoleEvent(DWORD) {
    stopFlag = true;
    return TRUE;
}

std::string windowsErrorText(DWORD code) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    std::string result(text, length);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result.empty() ? "error " + std::to_string(code) : result;
}

} // namespace

bool stderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

void setBinaryStandardStreams() {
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
    const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        error = lastErrorText();
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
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
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExA(from.c_str(), to.c_str(), flags)) return true;
    const DWORD code = GetLastError();
    error =
        (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) ? std::string("exists") : windowsErrorText(code);
    return false;
}

bool isReservedFileName(const std::string& name) {
    // The device names are reserved with any extension and in any letter case.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : devices)
        if (stem == device) return true;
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
    return std::strerror(errno);
}

} // namespace lumoUtils::tool::platform
