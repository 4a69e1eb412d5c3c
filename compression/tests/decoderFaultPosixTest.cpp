// SPDX-License-Identifier: MIT
// Threaded decompression when one allocation fails, or one thread cannot be started, at each point of the call in
// turn (POSIX: the test program replaces operator new and puts its own pthread_create in front of the C
// library's). Every such call must end as the one-thread form could: the whole, right output, OUT_OF_MEMORY, or
// std::bad_alloc thrown to the caller, the last two with the output untouched. No other exception may leave the
// call, and no thread may die of one.
#include <lumoUtils/compression.hpp>

#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

#include <dlfcn.h>
#include <pthread.h>

namespace {

// While `armed`, the `failAt`-th allocation (or thread start) counted from the arming fails; `seen` counts them.
struct Injection {
    std::atomic<bool> armed{false};
    std::atomic<long> seen{0};
    std::atomic<long> failAt{0};
    std::atomic<bool> injected{false};

    bool strikes() {
        if (!armed.load(std::memory_order_relaxed)) return false;
        if (seen.fetch_add(1) + 1 != failAt.load()) return false;
        injected = true;
        return true;
    }
    void arm(long at) {
        seen = 0;
        injected = false;
        failAt = at;
        armed = true;
    }
};

Injection allocations;
Injection threadStarts;

void* allocate(std::size_t size) {
    if (allocations.strikes()) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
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
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (threadStarts.strikes()) return EAGAIN;
    return next(thread, attributes, start, argument);
}

namespace {

using lumoUtils::LumoError;
using lumoUtils::OUT_OF_MEMORY;
using lumoUtils::SUCCESS;
using lumoUtils::compression::algorithm::HuffmanFixed;
using lumoUtils::compression::algorithm::HuffmanGeneric;

// Text of a few hundred distinct words, so the codes have several lengths.
std::string sampleText(std::size_t size) {
    std::string text;
    text.reserve(size);
    unsigned state = 12345;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        const unsigned word = (state >> 16) % 300;
        text += "w" + std::to_string(word * word % 9973) + (word % 7 == 0 ? ".\n" : " ");
    }
    text.resize(size);
    return text;
}

using Decompress = LumoError (*)(const std::string&, std::string&, unsigned);

// The output of one call, with `injection` failing its `at`-th event, as a description of what went wrong ("" when
// the outcome is one the one-thread form could give).
std::string outcome(Decompress decompress, const std::string& packed, const std::string& original, Injection& injection,
                    long at) {
    std::string output = "untouched";
    LumoError result = SUCCESS;
    injection.arm(at);
    try {
        result = decompress(packed, output, 4);
    } catch (const std::bad_alloc&) {
        // As from the one-thread form, whose own small allocations are not turned into a result.
        injection.armed = false;
        return output == "untouched" ? "" : "std::bad_alloc with the output changed";
    } catch (const std::exception& thrown) {
        injection.armed = false;
        return std::string("an exception left the call: ") + thrown.what();
    }
    injection.armed = false;
    if (result == SUCCESS) return output == original ? "" : "SUCCESS with other bytes";
    if (result == OUT_OF_MEMORY) return output == "untouched" ? "" : "OUT_OF_MEMORY with the output changed";
    return std::string("the result ") + lumoUtils::lumoErrorName(result);
}

TEST(DecoderFault, EveryFailedAllocationOrThreadStartEndsAsOneThreadWould) {
    const std::string original = sampleText(3 << 20);
    const struct {
        const char* codec;
        Decompress decompress;
        std::string packed;
    } codecs[] = {
        {"generic", &HuffmanGeneric::decompress,
         [&] {
             std::string packed;
             EXPECT_EQ(HuffmanGeneric::compress(original, packed), SUCCESS);
             return packed;
         }()},
        {"fixed", &HuffmanFixed::decompress,
         [&] {
             std::string packed;
             EXPECT_EQ(HuffmanFixed::compress(original, packed), SUCCESS);
             return packed;
         }()},
    };
    for (const auto& codec : codecs) {
        SCOPED_TRACE(codec.codec);
        for (Injection* injection : {&allocations, &threadStarts}) {
            const bool forThreads = injection == &threadStarts;
            SCOPED_TRACE(forThreads ? "a thread cannot start" : "an allocation fails");
            // How many there are in a call that fails nothing: each of them fails once in turn.
            ASSERT_EQ(outcome(codec.decompress, codec.packed, original, *injection, 0), "");
            const long events = injection->seen.load();
            ASSERT_GT(events, forThreads ? 1 : 2) << "the call did not go through the threaded decoder";
            for (long at = 1; at <= events; ++at)
                EXPECT_EQ(outcome(codec.decompress, codec.packed, original, *injection, at), "")
                    << "failing event " << at << " of " << events;
        }
    }
}

} // namespace
