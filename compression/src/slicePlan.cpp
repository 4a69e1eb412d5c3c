// SPDX-License-Identifier: MIT
#include "slicePlan.hpp"

#include "bitWindow.hpp"
#include "tableDecoder.hpp"

#include <algorithm>

namespace lumoUtils::compression::algorithm::detail {

SlicePlan planSlices(const PlanInput& input) {
    SlicePlan plan;
    plan.fastEnd = input.fastEnd;
    const std::uint64_t fastBytes = input.fastEnd / 8;
    const std::uint64_t workers = std::min<std::uint64_t>(
        {input.threads, maxThreads, fastBytes / std::max<std::size_t>(input.bytesPerThread, 1)});
    if (workers < 2) return plan;
    plan.workers = static_cast<unsigned>(workers);

    const std::uint32_t divisor = std::max(input.divisor, 1u);
    const std::uint32_t minLength = std::max(input.minLength, 1u);
    // The most stream bits whose worst case, a shortest code for every minLength bits, fits a target buffer.
    const std::uint64_t fitting = std::uint64_t{targetBufferBytes - TableDecoder::groupRoom} * minLength - windowBits;
    std::uint64_t sliceBits =
        std::min<std::uint64_t>({std::uint64_t{defaultSliceBytes} * 8, fitting, input.fastEnd / (workers * 4)});
    sliceBits = std::max<std::uint64_t>(sliceBits / divisor * divisor, divisor);
    plan.sliceBits = sliceBits;
    plan.sliceCount = (input.fastEnd + sliceBits - 1) / sliceBits;
    // A slice never holds more true bytes than the whole output; a decoding that would is past the true end.
    plan.bufferBytes =
        std::min<std::size_t>(std::size_t{input.count} + TableDecoder::groupRoom, outputBound(sliceBits, minLength));
    const std::size_t budgeted = input.poolBudget / plan.bufferBytes;
    // Beyond one buffer per slice more would never be used.
    const auto perSlice = static_cast<std::size_t>(std::min<std::uint64_t>(plan.sliceCount, budgeted));
    plan.buffers = std::max(perSlice, std::size_t{2} * plan.workers);
    return plan;
}

} // namespace lumoUtils::compression::algorithm::detail
