// SPDX-License-Identifier: MIT
// The cut of a stream for threaded decoding, checked on sizes alone: slices that cover the stream without gaps,
// start on code boundaries for codes of one length, and buffers that hold any slice's worst case within the pool.
#include "slicePlan.hpp"
#include "tableDecoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace lumoUtils::compression::algorithm::detail {
namespace {

struct PlanCase {
    const char* name;
    PlanInput input;
    unsigned workers; // expected
};

constexpr std::uint64_t mebibits = std::uint64_t{8} << 20; // the bits of one MiB

const PlanCase planCases[] = {
    {"one thread asked for", {64 * mebibits, 100u << 20, 1, 3, 1}, 1},
    {"too short for a second thread", {defaultBytesPerThread * 8 + 7, 1u << 20, 8, 3, 1}, 1},
    {"two threads' worth", {2 * defaultBytesPerThread * 8, 1u << 20, 8, 3, 1}, 2},
    {"text, 4 threads", {40 * mebibits, 64u << 20, 4, 3, 1}, 4},
    {"1-bit shortest code, 8 threads", {60 * mebibits, 150u << 20, 8, 1, 1}, 8},
    {"3-bit codes only, 4 threads", {24 * mebibits, 64u << 20, 4, 3, 3}, 4},
    {"8-bit codes only, 16 threads", {64 * mebibits, 64u << 20, 16, 8, 8}, 16},
    {"more threads than allowed", {1024 * mebibits, 0xFFFFFFFFu, 500, 2, 1}, maxThreads},
    {"small pool budget", {60 * mebibits, 150u << 20, 8, 1, 1, 8192, defaultBytesPerThread, 1u << 20}, 8},
    {"tiny slices for tests", {8 * 9000, 20000, 3, 1, 1, 50, 1}, 3},
    {"output shorter than a buffer", {8 * 9000, 100, 3, 4, 2, 50, 1}, 3},
};

TEST(SlicePlan, CoversTheStreamWithBuffersThatHoldEverySlice) {
    for (const PlanCase& c : planCases) {
        SCOPED_TRACE(c.name);
        const SlicePlan plan = planSlices(c.input);
        EXPECT_EQ(plan.workers, c.workers);
        if (plan.workers < 2) continue;
        // Contiguous slices from 0 to the fast end, none longer than sliceBits, at least four per thread.
        ASSERT_GT(plan.sliceCount, 0u);
        EXPECT_EQ(plan.start(0), 0u);
        EXPECT_EQ(plan.end(plan.sliceCount - 1), c.input.fastEnd);
        EXPECT_GE(plan.sliceCount, std::uint64_t{4} * plan.workers);
        for (std::uint64_t i = 0; i + 1 < plan.sliceCount; ++i) {
            ASSERT_EQ(plan.end(i), plan.start(i + 1));
            ASSERT_EQ(plan.start(i) % c.input.divisor, 0u) << "slice " << i;
        }
        EXPECT_LE(plan.end(plan.sliceCount - 1) - plan.start(plan.sliceCount - 1), plan.sliceBits);
        EXPECT_LE(plan.sliceBits, std::uint64_t{defaultSliceBytes} * 8);
        // A buffer holds the most any slice can decode to, or more than the whole output.
        const bool wholeOutput = plan.bufferBytes >= std::size_t{c.input.count} + TableDecoder::groupRoom;
        EXPECT_TRUE(wholeOutput || plan.bufferBytes >= outputBound(plan.sliceBits, c.input.minLength));
        EXPECT_LE(plan.bufferBytes, targetBufferBytes);
        // The pool: within the budget, except that every thread has two buffers.
        EXPECT_GE(plan.buffers, std::size_t{2} * plan.workers);
        EXPECT_LE(plan.buffers, std::max<std::size_t>(plan.sliceCount, std::size_t{2} * plan.workers));
        if (plan.buffers > std::size_t{2} * plan.workers) {
            EXPECT_LE(plan.poolBytes(), c.input.poolBudget);
        }
        EXPECT_LE(plan.poolBytes(), std::max<std::size_t>(c.input.poolBudget, 2 * plan.workers * targetBufferBytes));
    }
}

} // namespace
} // namespace lumoUtils::compression::algorithm::detail
