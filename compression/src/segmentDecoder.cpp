// SPDX-License-Identifier: MIT
#include "segmentDecoder.hpp"

#include <algorithm>
#include <cstring>

namespace lumoUtils::compression::algorithm::detail {

namespace {

void note(SyncRecord& record, std::uint64_t position, std::size_t produced) {
    record.positions[record.size] = position;
    record.produced[record.size] = produced;
    ++record.size;
}

} // namespace

std::size_t synchronise(const TableDecoder& decoder, const unsigned char* stream, DecodeState& state,
                        const SyncRecord& record, unsigned char* dest, std::size_t capacity) {
    // The true decoding visits every code boundary, so once the two decodings share one, each later group start
    // of the speculative one is a position the true one reaches exactly.
    std::size_t index = 0;
    for (;;) {
        while (index < record.size && record.positions[index] < state.position)
            ++index;
        if (index == record.size || record.positions[index] == state.position) return index;
        if (state.produced >= capacity) return record.size;
        unsigned char value = 0;
        state.position += decoder.decodeOne(stream, state.position, value);
        dest[state.produced++] = value;
    }
}

SegmentDecoder::SegmentDecoder(const TableDecoder& decoder, const unsigned char* stream, std::size_t laneBytes)
    : decoder_(decoder), stream_(stream), laneBytes_(std::max<std::size_t>(laneBytes, 1)) {
    // Uninitialised: every lane writes its bytes before anything reads them.
    for (auto& buffer : scratch_)
        buffer.reset(new unsigned char[decoder_.outputBound(std::uint64_t{laneBytes_} * 8)]);
}

SegmentResult SegmentDecoder::decode(DecodeState state, std::uint64_t end, unsigned char* dest, std::size_t capacity,
                                     SyncRecord* record) {
    if (record != nullptr) {
        record->size = 0;
        const TableDecoder::Tables tables = decoder_.tables();
        unsigned char* cursor = dest + state.produced;
        while (record->size < SyncRecord::capacity && state.position < end &&
               capacity - static_cast<std::size_t>(cursor - dest) >= TableDecoder::groupRoom) {
            note(*record, state.position, static_cast<std::size_t>(cursor - dest));
            TableDecoder::group(tables, stream_, state.position, cursor);
        }
        state.produced = static_cast<std::size_t>(cursor - dest);
    }
    while (state.position < end) {
        const auto available = static_cast<std::size_t>(end / 8 - state.position / 8);
        const std::size_t laneBytes = std::min(laneBytes_, available / lanes);
        // A short last round costs more in joins than its lanes win; the single lane below takes it.
        if (laneBytes == 0 || laneBytes * 4 < laneBytes_) break;
        if (capacity - state.produced < decoder_.outputBound(std::uint64_t{laneBytes} * 8)) break;
        if (singleRounds_ > 0) {
            --singleRounds_;
            const std::uint64_t roundEnd = std::min(end, laneStart(state.position / 8, lanes, laneBytes));
            state = decoder_.run(stream_, roundEnd, state, dest, capacity);
            if (state.position < roundEnd) return {state, false};
            continue;
        }
        if (!round(state, laneBytes, dest, capacity)) return {state, false};
    }
    state = decoder_.run(stream_, end, state, dest, capacity);
    return {state, state.position >= end};
}

std::uint64_t SegmentDecoder::laneStart(std::uint64_t firstByte, std::size_t k, std::size_t laneBytes) const {
    const std::uint64_t divisor = std::max(decoder_.exact().lengthDivisor(), 1u);
    return (firstByte + k * laneBytes) * 8 / divisor * divisor;
}

bool SegmentDecoder::round(DecodeState& state, std::size_t laneBytes, unsigned char* dest, std::size_t capacity) {
    // The later lanes start at byte boundaries rounded down to the divisor: then codes of whole bytes (as in
    // near-random data) and codes of one length start in step.
    const std::uint64_t firstByte = state.position / 8;
    std::array<Lane, lanes> lane{};
    lane[0] = {state.position, std::max(state.position, laneStart(firstByte, 1, laneBytes)), dest,
               dest + state.produced};
    for (std::size_t k = 1; k < lanes; ++k) {
        const std::uint64_t start = laneStart(firstByte, k, laneBytes);
        unsigned char* base = scratch_[k - 1].get();
        lane[k] = {start, laneStart(firstByte, k + 1, laneBytes), base, base};
    }
    lockStep(lane);
    bool missed = false;

    state = {lane[0].position, static_cast<std::size_t>(lane[0].cursor - dest)};
    for (std::size_t k = 1; k < lanes; ++k) {
        const SyncRecord& record = records_[k - 1];
        const std::size_t index = synchronise(decoder_, stream_, state, record, dest, capacity);
        if (index == record.size) {
            // Never in step (or no room): this lane's bytes are decoded again, truly, from where the last ended.
            missed = true;
            state = decoder_.run(stream_, lane[k].end, state, dest, capacity);
            if (state.position < lane[k].end) return false;
            continue;
        }
        const std::size_t from = record.produced[index];
        const auto bytes = static_cast<std::size_t>(lane[k].cursor - lane[k].base) - from;
        if (bytes > capacity - state.produced) return false;
        std::memcpy(dest + state.produced, lane[k].base + from, bytes);
        state = {lane[k].position, state.produced + bytes};
    }
    // Backing off: after two rounds in a row with a miss, 1, 2, 4 ... up to 64 rounds on one lane before
    // speculating again.
    misses_ = missed ? std::min<std::uint32_t>(misses_ + 1, 8) : 0;
    singleRounds_ = misses_ >= 2 ? (std::uint64_t{1} << (misses_ - 2)) : 0;
    return true;
}

void SegmentDecoder::lockStep(std::array<Lane, lanes>& lane) {
    const TableDecoder::Tables tables = decoder_.tables();
    const unsigned char* const stream = stream_;
    // Locals, so the four lanes' positions and cursors stay in registers across the stores to the outputs.
    Lane a = lane[0], b = lane[1], c = lane[2], d = lane[3];
    for (SyncRecord& record : records_)
        record.size = 0;
    auto allRunning = [&] {
        return (a.position < a.end) & (b.position < b.end) & (c.position < c.end) & (d.position < d.end);
    };
    auto noteLane = [](SyncRecord& record, const Lane& l) {
        note(record, l.position, static_cast<std::size_t>(l.cursor - l.base));
    };
    for (std::size_t noted = 0; noted < SyncRecord::capacity && allRunning(); ++noted) {
        noteLane(records_[0], b);
        noteLane(records_[1], c);
        noteLane(records_[2], d);
        TableDecoder::group(tables, stream, a.position, a.cursor);
        TableDecoder::group(tables, stream, b.position, b.cursor);
        TableDecoder::group(tables, stream, c.position, c.cursor);
        TableDecoder::group(tables, stream, d.position, d.cursor);
    }
    // No group consumes more than TableDecoder::groupBits, so the lanes may run that many groups unchecked which
    // the lane nearest its end still has room for: the ends need no registers and the loop no compares.
    while (allRunning()) {
        const std::uint64_t left =
            std::min({a.end - a.position, b.end - b.position, c.end - c.position, d.end - d.position});
        const std::uint64_t groups = left / TableDecoder::groupBits;
        if (groups == 0) break;
        for (std::uint64_t g = 0; g < groups; ++g) {
            TableDecoder::group(tables, stream, a.position, a.cursor);
            TableDecoder::group(tables, stream, b.position, b.cursor);
            TableDecoder::group(tables, stream, c.position, c.cursor);
            TableDecoder::group(tables, stream, d.position, d.cursor);
        }
    }
    // Lanes end within a few groups of one another; each finishes alone, still noting while it has room.
    auto finish = [&](Lane& l, SyncRecord* record) {
        while (l.position < l.end) {
            if (record != nullptr && record->size < SyncRecord::capacity) noteLane(*record, l);
            TableDecoder::group(tables, stream, l.position, l.cursor);
        }
    };
    finish(a, nullptr);
    finish(b, &records_[0]);
    finish(c, &records_[1]);
    finish(d, &records_[2]);
    lane = {a, b, c, d};
}

} // namespace lumoUtils::compression::algorithm::detail
