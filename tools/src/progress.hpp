// SPDX-License-Identifier: MIT
// The progress line drawn on standard error while it is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace lumoUtils::tool {

/// Draws "LABEL: done / total MiB, rate MB/s" on standard error, at most ten times a second, and only while
/// standard error is a terminal; otherwise it does nothing. One owner, one thread.
class Progress {
public:
    /// With `wanted` false (a quiet run) nothing is ever drawn.
    explicit Progress(std::string label, bool wanted = true);
    /// Clears the line if one was drawn.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    /// Redraws the line for `done` of `total` bytes (total 0: unknown).
    void update(std::uint64_t done, std::uint64_t total);
    /// Clears the line.
    void finish();

private:
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

/// Megabytes (10^6 bytes) per second for `bytes` in `seconds`, 0 when no time was measured.
double megabytesPerSecond(std::uint64_t bytes, double seconds);

} // namespace lumoUtils::tool
