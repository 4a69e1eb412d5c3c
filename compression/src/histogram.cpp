// SPDX-License-Identifier: MIT
#include "histogram.hpp"

#include <cstring>

namespace lumoUtils::compression::algorithm::detail {

namespace {

// Below this many bytes one table is quicker than clearing and merging several.
constexpr std::size_t smallInput = 1024;
constexpr std::size_t tableCount = 4;

inline std::uint64_t loadWord(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

} // namespace

ByteCounts countBytes(const unsigned char* data, std::size_t size) {
    ByteCounts counts{};
    std::size_t i = 0;
    if (size >= smallInput) {
        // Equal bytes close together (runs, the spaces and vowels of text) would each wait for the previous store
        // to the same counter; spread over four tables, neighbouring bytes always update different counters. The
        // byte order of the loaded words does not matter: every byte is counted once either way.
        std::uint32_t partial[tableCount][256] = {};
        for (; i + 16 <= size; i += 16) {
            const std::uint64_t a = loadWord(data + i);
            const std::uint64_t b = loadWord(data + i + 8);
            for (unsigned k = 0; k < 8; k += tableCount) {
                ++partial[0][(a >> (8 * k)) & 0xFF];
                ++partial[1][(a >> (8 * k + 8)) & 0xFF];
                ++partial[2][(a >> (8 * k + 16)) & 0xFF];
                ++partial[3][(a >> (8 * k + 24)) & 0xFF];
                ++partial[0][(b >> (8 * k)) & 0xFF];
                ++partial[1][(b >> (8 * k + 8)) & 0xFF];
                ++partial[2][(b >> (8 * k + 16)) & 0xFF];
                ++partial[3][(b >> (8 * k + 24)) & 0xFF];
            }
        }
        for (std::size_t v = 0; v < 256; ++v)
            counts[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
    }
    for (; i < size; ++i)
        ++counts[data[i]];
    return counts;
}

void addCounts(ByteCounts& total, const ByteCounts& more) {
    for (std::size_t v = 0; v < total.size(); ++v)
        total[v] += more[v];
}

std::vector<std::uint8_t> scaleCounts(const ByteCounts& counts) {
    std::uint32_t largest = 0;
    for (const std::uint32_t count : counts)
        largest = count > largest ? count : largest;
    std::vector<std::uint8_t> frequencies(counts.size(), 0);
    if (largest == 0) return frequencies;
    for (std::size_t v = 0; v < counts.size(); ++v) {
        if (counts[v] == 0) continue;
        // Divide first, then scale, each rounded to double: the stored table, and with it the tree, depend on it.
        const double share = static_cast<double>(counts[v]) / static_cast<double>(largest);
        const double scaled = share * 255.0;
        const auto entry = static_cast<std::uint8_t>(scaled);
        frequencies[v] = entry == 0 ? 1 : entry;
    }
    return frequencies;
}

} // namespace lumoUtils::compression::algorithm::detail
