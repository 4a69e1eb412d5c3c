// SPDX-License-Identifier: MIT
// Huffman tree construction and code derivation shared by both codecs.
#pragma once

#include <lumoUtils/compression.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace lumoUtils::compression::algorithm::detail {

using NodePtr = std::shared_ptr<HuffmanBase::Node>;
using CodeTable = std::vector<std::vector<bool>>;

/// Builds the tree for 256 byte frequencies (entry v for byte value v, 0 = absent). The heap's tie rules are part
/// of both compressed formats: another order of equal weights gives other codes. Returns an empty pointer when
/// every entry is 0.
NodePtr buildTree(const std::vector<std::uint8_t>& frequencies);

/// Sets mappings[v] to the path from `node` to the leaf of v, appended to `code` (1 = left, 0 = right). A one-leaf
/// tree gives its value the empty code.
void buildMappings(const NodePtr& node, const std::vector<bool>& code, CodeTable& mappings);

} // namespace lumoUtils::compression::algorithm::detail
