// SPDX-License-Identifier: MIT
// Speculative decoding of one stream in several segments at once. Huffman decoding started at an arbitrary bit
// falls into step with the true decoding after a few codes, so segments can be decoded side by side and then
// joined where the true decoding of each segment's predecessor meets a position the segment's decoding passed.
#pragma once

#include "tableDecoder.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumoUtils::compression::algorithm::detail {

/// The positions at which a speculative decoding began its first groups of steps, and the bytes it had decoded
/// before each. A true decoding that reaches one of these positions decodes the same bytes from there on.
struct SyncRecord {
    static constexpr std::size_t capacity = 16;
    std::array<std::uint64_t, capacity> positions{};
    std::array<std::size_t, capacity> produced{};
    std::size_t size = 0;
};

/// Decodes codes one at a time from `state` (a true code boundary) into dest, which has `capacity` bytes, until
/// the position is one that `record` holds. Returns the index of that position, or record.size when the decoding
/// passed them all without meeting one or dest is full; state then tells how far the true decoding got.
std::size_t synchronise(const TableDecoder& decoder, const unsigned char* stream, DecodeState& state,
                        const SyncRecord& record, unsigned char* dest, std::size_t capacity);

/// Where a segment decoding stopped; complete when it reached its end, false when the output had no more room.
struct SegmentResult {
    DecodeState state;
    bool complete = false;
};

/// Decodes a range of one stream with four lanes in lock-step: the range is cut into rounds of four lanes of
/// laneBytes each; the first lane continues the decoding, the other three start at multiples of the code lengths'
/// divisor (so codes of one length start them in step) and are joined on after it in order. A lane that never
/// falls into step is decoded again from where its predecessor ended, and the rounds that follow it are decoded on
/// one lane, more of them the more often lanes miss, since then the stream is one where speculation does not pay.
/// Holds the lanes' scratch buffers, so each thread needs its own.
class SegmentDecoder {
public:
    static constexpr std::size_t lanes = 4;
    static constexpr std::size_t defaultLaneBytes = 8192;

    SegmentDecoder(const TableDecoder& decoder, const unsigned char* stream, std::size_t laneBytes = defaultLaneBytes);

    /// Decodes from `state`, taken as the start of a code, while steps start before `end` (at most the decoder's
    /// fastEnd), into dest from state.produced on; dest has `capacity` bytes. Bytes just past the returned
    /// state.produced may hold scratch. With `record`, notes the first groups for a later synchronise.
    SegmentResult decode(DecodeState state, std::uint64_t end, unsigned char* dest, std::size_t capacity,
                         SyncRecord* record);

private:
    struct Lane {
        std::uint64_t position;
        std::uint64_t end;
        unsigned char* base;
        unsigned char* cursor;
    };

    bool round(DecodeState& state, std::size_t laneBytes, unsigned char* dest, std::size_t capacity);
    std::uint64_t laneStart(std::uint64_t firstByte, std::size_t k, std::size_t laneBytes) const;
    void lockStep(std::array<Lane, lanes>& lane);

    const TableDecoder& decoder_;
    const unsigned char* stream_;
    std::size_t laneBytes_;
    std::array<std::unique_ptr<unsigned char[]>, lanes - 1> scratch_;
    std::array<SyncRecord, lanes - 1> records_;
    std::uint32_t misses_ = 0;       // rounds in a row with a lane that missed
    std::uint64_t singleRounds_ = 0; // rounds still to decode on one lane after the last miss
};

} // namespace lumoUtils::compression::algorithm::detail
