// SPDX-License-Identifier: MIT
// Plain, bit-at-a-time forms of the writer and the decoder, kept simple enough to check by eye; the fast library
// code must match them byte for byte, results and partial outputs included.
#pragma once

#include <lumoUtils/compression.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumoTest {

using lumoUtils::LumoError;
using Node = lumoUtils::compression::algorithm::HuffmanBase::Node;

// Writes each code bit by bit, growing the output byte by byte as needed.
inline void referenceWrite(const std::string& input, const std::vector<std::vector<bool>>& codes,
                           std::uint64_t startPosition, std::string& output) {
    std::uint64_t position = startPosition;
    for (const char byte : input) {
        const std::vector<bool>& code = codes[static_cast<unsigned char>(byte)];
        const std::uint64_t end = position + code.size();
        while (output.size() < end / 8 + 1)
            output.push_back('\0');
        for (std::size_t k = 0; k < code.size(); ++k) {
            if (code[k]) output[(position + k) / 8] |= static_cast<char>(0x80 >> ((position + k) % 8));
        }
        position = end;
    }
}

// Walks the tree from the root for every output byte, one stream bit at a time.
inline LumoError referenceDecode(const std::string& stream, const std::shared_ptr<Node>& root, std::uint32_t count,
                                 std::string& output) {
    std::size_t i = 0;
    unsigned k = 0;
    unsigned char c = stream.empty() ? 0 : static_cast<unsigned char>(stream[0]);
    bool exhausted = false;
    for (std::uint32_t j = 0; j < count; ++j) {
        const Node* node = root.get();
        while (node->left || node->right) {
            if (exhausted) return lumoUtils::WRONG_PARAMETERS;
            node = (c & (0x80u >> k)) != 0 ? node->left.get() : node->right.get();
            if (++k == 8) {
                k = 0;
                ++i;
                if (i < stream.size()) {
                    c = static_cast<unsigned char>(stream[i]);
                } else {
                    exhausted = true;
                }
            }
        }
        output[j] = static_cast<char>(node->value);
    }
    if (i == stream.size() - 1 || (count == 0 && stream.empty())) return lumoUtils::SUCCESS;
    return lumoUtils::WRONG_PARAMETERS;
}

} // namespace lumoTest
