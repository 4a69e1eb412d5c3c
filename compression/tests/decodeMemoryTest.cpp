// SPDX-License-Identifier: MIT
// What threaded decompression holds beyond its output, counted by replacing the global allocation functions: on
// input whose second part decodes to many more bytes per stream bit than its first (random bytes, then twice as
// many repeated ones), where slices find far more output than the average predicts.
#include "exactDecoder.hpp"
#include "huffmanTree.hpp"
#include "parallelDecode.hpp"
#include "slicePlan.hpp"

#include <lumoUtils/compression.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

// Each block carries its size in front, so that deleting it knows what to subtract.
constexpr std::size_t prefix = alignof(std::max_align_t);

void* countedAllocate(std::size_t size) {
    void* block = std::malloc(size + prefix);
    if (block == nullptr) return nullptr;
    *static_cast<std::size_t*>(block) = size;
    const std::size_t live = liveBytes.fetch_add(size) + size;
    std::size_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(block) + prefix;
}

void countedFree(void* pointer) {
    if (pointer == nullptr) return;
    void* block = static_cast<char*>(pointer) - prefix;
    liveBytes.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* p = countedAllocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = countedAllocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocate(size);
}
void operator delete(void* p) noexcept {
    countedFree(p);
}
void operator delete[](void* p) noexcept {
    countedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
    countedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    countedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    countedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    countedFree(p);
}

namespace lumoUtils::compression::algorithm::detail {
namespace {

// The most bytes live at once while `operation` runs, beyond those live before it.
template <typename Operation> std::size_t peakDuring(const Operation& operation) {
    const std::size_t before = liveBytes.load();
    peakBytes.store(before);
    operation();
    return peakBytes.load() - before;
}

std::string unevenInput(std::size_t randomBytes) {
    std::mt19937 random(26);
    std::string input(randomBytes, '\0');
    for (auto& byte : input)
        byte = static_cast<char>(random());
    return input + std::string(2 * randomBytes, 'r');
}

constexpr unsigned threads = 8;
// What the header allows each thread beyond the pool: two slice buffers.
constexpr std::size_t perThread = 2 * targetBufferBytes;

TEST(DecodeMemory, ThreadsHoldNoMoreThanThePoolAndTwoSlicesEach) {
    const std::string original = unevenInput(std::size_t{6} << 20);
    std::string packed;
    ASSERT_EQ(HuffmanGeneric::compress(original, packed), SUCCESS);
    std::string restored;
    const std::size_t fresh =
        peakDuring([&] { ASSERT_EQ(HuffmanGeneric::decompress(packed, restored, threads), SUCCESS); });
    ASSERT_TRUE(restored == original);
    // The output itself: its bytes and the terminating zero.
    const std::size_t beyondOutput = fresh - (original.size() + 1);
    // The caller's string kept: nothing is allocated for the output.
    const std::size_t reused =
        peakDuring([&] { ASSERT_EQ(HuffmanGeneric::decompress(packed, restored, threads), SUCCESS); });
    ASSERT_TRUE(restored == original);
    std::printf("beyond the output: %zu bytes with a new output, %zu with the output's memory reused\n", beyondOutput,
                reused);
    EXPECT_LE(beyondOutput, poolBudgetBytes + threads * perThread);
    EXPECT_LE(reused, poolBudgetBytes + threads * perThread);
}

// A small pool budget, so that the slices of the repeated part (many times the average output each) would need
// more than the pool holds if buffers were not all counted against it.
TEST(DecodeMemory, EveryBufferCountsAgainstTheBudget) {
    const std::string original = unevenInput(std::size_t{2} << 20);
    std::string packed;
    ASSERT_EQ(HuffmanGeneric::compress(original, packed), SUCCESS);
    const NodePtr root = buildTree(std::vector<std::uint8_t>(packed.begin(), packed.begin() + 256));
    const TableDecoder decoder(*root);
    const auto* stream = reinterpret_cast<const unsigned char*>(packed.data()) + 260;
    const std::size_t size = packed.size() - 260;
    const auto count = static_cast<std::uint32_t>(original.size());
    for (const std::size_t budget : {std::size_t{1} << 20, std::size_t{8} << 20}) {
        DecodeOptions options{DecodePath::THREADS, threads};
        options.poolBudget = budget;
        std::string output(count, '\0');
        const std::size_t held =
            peakDuring([&] { ASSERT_EQ(decodeWithPath(decoder, stream, size, count, &output[0], options), SUCCESS); });
        ASSERT_TRUE(output == original);
        std::printf("budget %zu: %zu bytes held\n", budget, held);
        EXPECT_LE(held, std::max(budget, threads * perThread) + threads * perThread) << "budget " << budget;
    }
}

} // namespace
} // namespace lumoUtils::compression::algorithm::detail
