// SPDX-License-Identifier: MIT
#include "progress.hpp"

#include "platform.hpp"

#include <cstdio>

namespace lumoUtils::tool {

// Shows a transfer's progress by rewriting one terminal line in place, with sizes in units of 1024
// * 1024 bytes but the rate in units of 10^6 bytes.
double megabytesPerSecond(std::uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

Progress::Progress(std::string label, bool wanted)
    : label_(std::move(label)), enabled_(wanted && platform::stderrIsTerminal()),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

Progress::~Progress() {
    finish();
}

void Progress::update(std::uint64_t done, std::uint64_t total) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call draws at once because drawn_ is still false; later calls less than 100 ms
    // after the last draw return early, so the final values may not appear.
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double mib = 1024.0 * 1024.0;
    if (total > 0) {
        std::fprintf(stderr, "\r%s: %.1f / %.1f MiB, %.1f MB/s\x1b[K", label_.c_str(), static_cast<double>(done) / mib,
                     static_cast<double>(total) / mib, megabytesPerSecond(done, seconds));
    } else {
        std::fprintf(stderr, "\r%s: %.1f MiB, %.1f MB/s\x1b[K", label_.c_str(), static_cast<double>(done) / mib,
                     megabytesPerSecond(done, seconds));
    }
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    // Without a drawn line there is nothing to clear, so the destructor can follow an explicit
    // finish().
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

} // namespace lumoUtils::tool
