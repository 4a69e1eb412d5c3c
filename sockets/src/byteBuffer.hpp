// SPDX-License-Identifier: MIT
// A growable byte buffer whose new room is left uninitialised, so the system can receive straight into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace lumoUtils {
namespace sockets {
namespace detail {

class ByteBuffer {
public:
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    // Makes room for at least `capacity` bytes in all, keeping the contents.
    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
        if (size_ != 0) std::memcpy(grown.get(), bytes_.get(), size_);
        bytes_ = std::move(grown);
        capacity_ = capacity;
    }
    // The room after the contents; `grow()` then counts what was written there.
    std::uint8_t* end() { return bytes_.get() + size_; }
    void grow(std::size_t count) { size_ += count; }
    // Appends; the caller has reserved room.
    void append(const void* bytes, std::size_t count) {
        if (count == 0) return;
        std::memcpy(end(), bytes, count);
        size_ += count;
    }
    void assign(const void* bytes, std::size_t count) {
        size_ = 0;
        reserve(count);
        append(bytes, count);
    }
    void truncate(std::size_t size) { size_ = size; }
    // Drops the first `count` bytes; the rest moves to the front.
    void dropFront(std::size_t count) {
        if (count < size_) std::memmove(bytes_.get(), bytes_.get() + count, size_ - count);
        size_ -= count < size_ ? count : size_;
    }
    // Gives storage beyond the contents back.
    void shrinkToFit() {
        std::unique_ptr<std::uint8_t[]> fitted(size_ != 0 ? new std::uint8_t[size_] : nullptr);
        if (size_ != 0) std::memcpy(fitted.get(), bytes_.get(), size_);
        bytes_ = std::move(fitted);
        capacity_ = size_;
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
