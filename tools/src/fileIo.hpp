// SPDX-License-Identifier: MIT
// Whole-file input and all-or-nothing output for the pack and unpack commands; "-" is standard input or output.
#pragma once

#include <cstdint>
#include <string>

namespace lumoUtils::tool {

class Progress;

/// Reads the file at `path` (standard input for "-") into `data`. A file's size is checked before anything is read,
/// so a file larger than `limit` is refused at once; standard input is refused as soon as it passes `limit`.
/// False with `error` set on failure.
bool readInput(const std::string& path, std::uint64_t limit, std::string& data, std::string& error, Progress& progress);

/// Writes `head` then `body` to `path` (standard output for "-"). A file is written to a temporary file beside it
/// and renamed into place, so a failure leaves no partial file; an existing file is replaced only with `replace`.
bool writeOutput(const std::string& path, bool replace, const std::string& head, const std::string& body,
                 std::string& error, Progress& progress);

/// True when something (a file, a folder, a link) has the name `path`.
bool pathExists(const std::string& path);

} // namespace lumoUtils::tool
