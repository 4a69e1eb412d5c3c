// SPDX-License-Identifier: MIT
// The replaced operator new and delete behind allocationWatch.hpp.
#include "allocationWatch.hpp"

#include <cstdlib>
#include <new>

namespace allocationWatch {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

} // namespace allocationWatch

void* operator new(std::size_t size) {
    if (allocationWatch::watching.load(std::memory_order_relaxed)) {
        std::size_t seen = allocationWatch::largest.load(std::memory_order_relaxed);
        while (size > seen && !allocationWatch::largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
// GCC sees these inlined into delete expressions and takes free() for a mismatch; the pair above makes it right.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
