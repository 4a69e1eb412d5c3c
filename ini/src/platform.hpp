// SPDX-License-Identifier: MIT
// The file operations the INI document needs from the operating system; one implementation per system.
#pragma once

#include <string>
#include <string_view>

namespace lumoUtils::iniParser::detail::platform {

// Reads the whole file into content, bytes as they are on disk (line ends are the parser's business). False when
// the file cannot be opened or read (missing, no permission, a directory, an I/O error); content is then of no use.
bool readWholeFile(const std::string& fileName, std::string& content);

// The line end of this system's text files: CR LF on Windows, a line feed elsewhere.
std::string_view textLineEnd() noexcept;

// Replaces the file's content by text, byte for byte. The
// text goes to a new file in the target's directory, which is renamed over the target only when it was written,
// flushed and closed completely; a symbolic link is followed to the file it names, an existing target keeps its
// permission bits. False when anything failed; the target is then untouched and no new file is left behind.
bool replaceFile(const std::string& fileName, std::string_view text);

} // namespace lumoUtils::iniParser::detail::platform
