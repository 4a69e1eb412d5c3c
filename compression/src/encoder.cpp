// SPDX-License-Identifier: MIT
#include "encoder.hpp"

#include "codecFormat.hpp"

#include <algorithm>
#include <cstring>

namespace lumoUtils::compression::algorithm::detail {

namespace {

// With at most 7 bits waiting, a step may add this many code bits and still fit one 64-bit word.
constexpr std::uint32_t stepBits = 57;
constexpr std::uint32_t maxPerStep = 6;

// Byte-wise, so that compilers make one byte swap and one store of it on any host byte order.
inline void store64(unsigned char* p, std::uint64_t v) {
    for (int k = 0; k < 8; ++k)
        p[k] = static_cast<unsigned char>(v >> (56 - 8 * k));
}

} // namespace

PackedCodes::PackedCodes(const CodeTable& mappings) {
    for (std::size_t v = 0; v < codes.size() && v < mappings.size(); ++v) {
        std::uint64_t bits = 0;
        for (const bool bit : mappings[v])
            bits = (bits << 1) | (bit ? 1u : 0u);
        const auto length = static_cast<std::uint32_t>(mappings[v].size());
        codes[v] = length == 0 ? 0 : bits << (64 - length);
        lengths[v] = static_cast<std::uint8_t>(length);
        maxLength = std::max(maxLength, length);
    }
    perStep = maxLength == 0 ? maxPerStep : std::clamp(stepBits / maxLength, 1u, maxPerStep);
}

std::uint64_t codedBits(const ByteCounts& counts, const PackedCodes& codes) {
    std::uint64_t bits = 0;
    for (std::size_t v = 0; v < counts.size(); ++v)
        bits += std::uint64_t{counts[v]} * codes.lengths[v];
    return bits;
}

PairLengths::PairLengths(const PackedCodes& codes) : bits(std::size_t{1} << 16) {
    for (std::size_t pair = 0; pair < bits.size(); ++pair)
        bits[pair] = static_cast<std::uint16_t>(codes.lengths[pair & 0xFF] + codes.lengths[pair >> 8]);
}

std::uint64_t codedBits(const unsigned char* data, std::size_t size, const PairLengths& pairs) {
    // Four sums, so the lookups of one word do not wait on one another's adds. Which byte of a word lands in
    // which half of an index does not matter: an entry holds the two lengths added.
    const std::uint16_t* const bits = pairs.bits.data();
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        a += bits[word & 0xFFFF];
        b += bits[(word >> 16) & 0xFFFF];
        c += bits[(word >> 32) & 0xFFFF];
        d += bits[word >> 48];
    }
    for (; i < size; ++i)
        a += bits[data[i] * 0x101u] / 2u; // the entry of the byte twice holds twice its length
    return a + b + c + d;
}

template <unsigned perStep>
void BitWriter::putSteps(const unsigned char*& in, const unsigned char* end, const PackedCodes& codes,
                         unsigned char* out, std::size_t limit) {
    const std::uint64_t* const bits = codes.codes.data();
    const std::uint8_t* const lengths = codes.lengths.data();
    // The most bytes one step can complete, so a run of steps can be sized to stay below the limit.
    const std::size_t stepAdvance = std::max<std::size_t>(1, (7 + perStep * codes.maxLength) / 8);
    std::uint64_t acc = acc_;
    std::uint32_t pending = pending_;
    std::size_t pos = pos_;
    while (pos + 8 <= limit) {
        const std::size_t steps = std::min<std::size_t>((end - in) / perStep, (limit - pos - 8) / stepAdvance + 1);
        if (steps == 0) break;
        for (std::size_t s = 0; s < steps; ++s, in += perStep) {
            std::uint32_t total = pending;
            for (unsigned j = 0; j < perStep; ++j) {
                acc |= bits[in[j]] >> total;
                total += lengths[in[j]];
            }
            // Eight bytes go out every step, whole or not: the bytes not yet complete are stored again, completed,
            // by a later step at the same place.
            store64(out + pos, acc);
            pos += total >> 3;
            acc <<= total & 56;
            pending = total & 7;
        }
    }
    acc_ = acc;
    pending_ = pending;
    pos_ = pos;
}

void BitWriter::put(const unsigned char* in, std::size_t size, const PackedCodes& codes, unsigned char* out,
                    std::size_t limit) {
    const unsigned char* const end = in + size;
    switch (codes.perStep) {
    case 1: putSteps<1>(in, end, codes, out, limit); break;
    case 2: putSteps<2>(in, end, codes, out, limit); break;
    case 3: putSteps<3>(in, end, codes, out, limit); break;
    case 4: putSteps<4>(in, end, codes, out, limit); break;
    case 5: putSteps<5>(in, end, codes, out, limit); break;
    default: putSteps<maxPerStep>(in, end, codes, out, limit); break;
    }
    // The last codes, near the limit or fewer than a step: one at a time, storing only completed bytes.
    for (; in < end; ++in) {
        acc_ |= codes.codes[*in] >> pending_;
        pending_ += codes.lengths[*in];
        while (pending_ >= 8) {
            out[pos_++] = static_cast<unsigned char>(acc_ >> 56);
            acc_ <<= 8;
            pending_ -= 8;
        }
    }
}

void writeStream(const std::string& input, const PackedCodes& codes, std::uint64_t startPosition, std::string& output) {
    if (input.empty()) return;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t size = input.size();
    const auto start = static_cast<std::size_t>(startPosition / 8);
    if (codes.maxLength == 0) {
        // One leaf: its code is empty, so the stream is the single zero byte that ends every stream.
        output.push_back('\0');
        return;
    }
    // The output grows a block ahead of the writer, by at most what the block's codes could need, so the input is
    // not scanned twice. The first reservation covers typical inputs; when the first block shows that the whole
    // will need more (data the code expands), the reservation follows that estimate at once, while growing still
    // copies only one block's output, instead of a doubling copy of nearly all of it later.
    reserveForWriting(output, start + size / 8 * std::min<std::size_t>(codes.maxLength, 9) + 64);
    BitWriter writer(0);
    for (std::size_t begin = 0; begin < size; begin += writeBlockBytes) {
        if (begin == writeBlockBytes) {
            const std::size_t estimate =
                start + size / writeBlockBytes * (writer.completeBytes() + writer.completeBytes() / 16) + 64;
            reserveForWriting(output, estimate);
        }
        const std::size_t count = std::min(size - begin, writeBlockBytes);
        const std::size_t needed = start + writer.completeBytes() + blockRoom(count, codes);
        if (output.size() < needed) output.resize(needed);
        auto* out = reinterpret_cast<unsigned char*>(&output[start]);
        writer.put(in + begin, count, codes, out, output.size() - start);
    }
    output[start + writer.completeBytes()] = static_cast<char>(writer.partialByte());
    output.resize(start + writer.completeBytes() + 1);
}

} // namespace lumoUtils::compression::algorithm::detail
