// SPDX-License-Identifier: MIT
// What every fuzz target shares: reading structured choices from the raw input, and a check that stops the run
// with a message naming the broken rule, so libFuzzer (or the replay program) records the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

// A broken rule is a finding: say which, then abort so the input is kept.
inline void require(bool condition, const char* rule) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", rule);
    std::fflush(stderr);
    std::abort();
}

// Takes values from the front of the input; once it is used up every value reads as 0 and every string as empty.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    std::size_t left() const { return empty() ? 0 : size_ - position_; }

    std::uint8_t byte() { return empty() ? 0 : data_[position_++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>((byte() << 8) | byte()); }
    std::uint32_t u32() { return (std::uint32_t{u16()} << 16) | u16(); }
    bool flag() { return (byte() & 1u) != 0; }
    // A value in 0..count-1 (count > 0).
    std::size_t choose(std::size_t count) { return byte() % count; }

    std::string bytes(std::size_t count) {
        const std::size_t n = count < left() ? count : left();
        std::string out(reinterpret_cast<const char*>(data_ + position_), n);
        position_ += n;
        return out;
    }
    // A string whose length (0..maxLength) comes from the input first.
    std::string text(std::size_t maxLength) { return bytes(byte() % (maxLength + 1)); }
    std::string rest() { return bytes(left()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

} // namespace fuzz
