// SPDX-License-Identifier: MIT
// The replaced operator new and delete behind allocationWatch.hpp. Each block carries its size in a header in front
// of it, so delete can count what it frees.
#include "allocationWatch.hpp"

#include <cstdlib>
#include <new>

namespace allocationWatch {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> mostLive{0};
std::atomic<std::size_t> refuseAbove{0};

} // namespace allocationWatch

namespace {

// Keeps the block behind the header aligned for any fundamental type.
constexpr std::size_t headerSize = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                   : sizeof(std::size_t);

void* allocate(std::size_t size) {
    if (allocationWatch::watching.load(std::memory_order_relaxed)) {
        std::size_t seen = allocationWatch::largest.load(std::memory_order_relaxed);
        while (size > seen && !allocationWatch::largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    const std::size_t refused = allocationWatch::refuseAbove.load(std::memory_order_relaxed);
    if (refused != 0 && size > refused) throw std::bad_alloc();
    if (size > static_cast<std::size_t>(-1) - headerSize) throw std::bad_alloc();
    auto* block = static_cast<unsigned char*>(std::malloc(size + headerSize));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::int64_t now =
        allocationWatch::live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
        static_cast<std::int64_t>(size);
    if (allocationWatch::watching.load(std::memory_order_relaxed)) {
        std::int64_t most = allocationWatch::mostLive.load(std::memory_order_relaxed);
        while (now > most && !allocationWatch::mostLive.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
        }
    }
    return block + headerSize;
}

void release(void* memory) {
    if (!memory) return;
    unsigned char* block = static_cast<unsigned char*>(memory) - headerSize;
    allocationWatch::live.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block)),
                                    std::memory_order_relaxed);
    std::free(block);
}

} // namespace

// GCC sees these inlined into delete expressions and takes free() for a mismatch; the pairs here make it right.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
// The forms that return null instead of throwing are replaced too: a sanitizer's own would hand out blocks without
// the header, which the delete here would then misread.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    release(memory);
}
void operator delete(void* memory) noexcept {
    release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    release(memory);
}
void operator delete[](void* memory) noexcept {
    release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    release(memory);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
