// SPDX-License-Identifier: MIT
// File operations on Windows (ANSI file names, passed on unchanged; text files end lines with CR LF).
#include "platform.hpp"

#include <atomic>
#include <cstdio>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace lumoUtils::iniParser::detail::platform {
namespace {

class Handle {
public:
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) ::CloseHandle(handle_);
    }
    bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const noexcept { return handle_; }
    bool close() noexcept {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

// Follows a symbolic link (or junction) to the file it names. A link whose target does not exist cannot be
// resolved without reading the reparse data, so it is refused rather than replaced by a plain file.
bool resolveTarget(const std::string& fileName, std::string& target, bool& exists) {
    const DWORD attributes = ::GetFileAttributesA(fileName.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return false;
        exists = false;
        target = fileName;
        return true;
    }
    exists = true;
    // A read-only file would not open for writing; replacing it through its directory must not get round that.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        target = fileName;
        return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
    }
    Handle file(::CreateFileA(fileName.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return false;
    std::vector<char> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleA(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return false;
        if (length < buffer.size()) {
            target.assign(buffer.data(), length);
            break;
        }
        buffer.resize(length + 1);
    }
    // "\\?\C:\dir\file" -> "C:\dir\file", the form every ANSI file function takes.
    if (target.compare(0, 4, "\\\\?\\") == 0 && target.size() > 6 && target[5] == ':') target.erase(0, 4);
    const DWORD finalAttributes = ::GetFileAttributesA(target.c_str());
    return finalAttributes != INVALID_FILE_ATTRIBUTES &&
           (finalAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    char text[64];
    std::snprintf(text, sizeof text, ".%lu.%u.%llx", static_cast<unsigned long>(::GetCurrentProcessId()),
                  counter.fetch_add(1), static_cast<unsigned long long>(::GetTickCount64()));
    return text;
}

Handle createTemporary(const std::string& target, std::string& tempName) {
    const auto slash = target.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string stem = target.substr(slash == std::string::npos ? 0 : slash + 1, 64);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = directory + "." + stem + ".tmp" + uniqueSuffix();
        HANDLE handle =
            ::CreateFileA(tempName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return Handle(handle);
    }
    return Handle(INVALID_HANDLE_VALUE);
}

bool writeAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

std::string_view textLineEnd() noexcept {
    return "\r\n";
}

bool readWholeFile(const std::string& fileName, std::string& content) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open, which is what we want.
    Handle file(::CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    LARGE_INTEGER size{};
    std::size_t capacity = 65536;
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart >= 0)
        capacity = static_cast<std::size_t>(size.QuadPart) + 1;
    content.resize(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) content.resize(content.size() * 2);
        const std::size_t room = content.size() - used;
        const DWORD chunk = room > 0x40000000u ? 0x40000000u : static_cast<DWORD>(room);
        DWORD got = 0;
        if (!::ReadFile(file.get(), &content[used], chunk, &got, nullptr)) return false;
        if (got == 0) break;
        used += got;
    }
    content.resize(used);
    return true;
}

bool replaceFile(const std::string& fileName, std::string_view text) {
    if (fileName.empty()) return false;
    std::string target;
    bool exists = false;
    if (!resolveTarget(fileName, target, exists)) return false;
    // ReplaceFile takes the folder for its scratch copy from the name itself (Wine's fails on a name without one),
    // so a bare "settings.ini" is named as the file of the current folder.
    if (target.find_first_of("/\\:") == std::string::npos) target = ".\\" + target;

    std::string tempName;
    Handle file = createTemporary(target, tempName);
    if (!file.valid()) return false;
    bool written = writeAll(file.get(), text.data(), text.size()) && ::FlushFileBuffers(file.get());
    written = file.close() && written;
    // ReplaceFile keeps the old file's attributes and security descriptor, which MoveFileEx would not.
    if (written) {
        written = exists ? ::ReplaceFileA(target.c_str(), tempName.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                          nullptr, nullptr) != 0
                         : ::MoveFileExA(tempName.c_str(), target.c_str(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!written) ::DeleteFileA(tempName.c_str());
    return written;
}

} // namespace lumoUtils::iniParser::detail::platform
