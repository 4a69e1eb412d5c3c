// SPDX-License-Identifier: MIT
#include "huffmanTree.hpp"

#include <cstddef>

namespace lumoUtils::compression::algorithm::detail {

namespace {

// A binary min-heap on frequency whose sift rules are fixed by the formats: a node never rises above a parent of
// equal weight, and a hole left by the top descends through the right child unless the right one is heavier.
class NodeHeap {
public:
    NodeHeap() { nodes_.reserve(256); }

    std::size_t size() const { return nodes_.size(); }

    void push(NodePtr node) {
        nodes_.emplace_back();
        siftUp(nodes_.size() - 1, std::move(node));
    }

    // The heap must not be empty. The hole sinks to the bottom without looking at the last node,
    // which siftUp then lifts from there; this decides where equal weights end up.
    NodePtr pop() {
        NodePtr top = std::move(nodes_.front());
        NodePtr last = std::move(nodes_.back());
        nodes_.pop_back();
        const std::size_t m = nodes_.size();
        if (m == 0) return top;
        std::size_t hole = 0;
        while (2 * hole + 2 < m) {
            std::size_t child = 2 * hole + 2;
            if (nodes_[child]->frequency > nodes_[child - 1]->frequency) --child;
            nodes_[hole] = std::move(nodes_[child]);
            hole = child;
        }
        // Here the hole has only a left child, in the last slot, so that child moves up without a
        // comparison.
        if (2 * hole + 2 == m) {
            nodes_[hole] = std::move(nodes_[m - 1]);
            hole = m - 1;
        }
        siftUp(hole, std::move(last));
        return top;
    }

private:
    void siftUp(std::size_t hole, NodePtr node) {
        while (hole > 0) {
            const std::size_t parent = (hole - 1) / 2;
            if (!(nodes_[parent]->frequency > node->frequency)) break;
            nodes_[hole] = std::move(nodes_[parent]);
            hole = parent;
        }
        nodes_[hole] = std::move(node);
    }

    std::vector<NodePtr> nodes_;
};

} // namespace

// Leaves enter in ascending byte order, and ties depend on it. Weights 1, 1, 2 for values 0, 1, 2
// first join 0 and 1 into a node of weight 2; value 2 is popped before that node, giving the codes
// 01, 00 and 1. A single used value returns its bare leaf, none returns null.
NodePtr buildTree(const std::vector<std::uint8_t>& frequencies) {
    NodeHeap heap;
    for (std::size_t v = 0; v < frequencies.size() && v < 256; ++v) {
        if (frequencies[v] == 0) continue;
        auto leaf = std::make_shared<HuffmanBase::Node>();
        leaf->frequency = frequencies[v];
        leaf->value = static_cast<std::uint8_t>(v);
        heap.push(std::move(leaf));
    }
    if (heap.size() == 0) return nullptr;
    while (heap.size() >= 2) {
        auto inner = std::make_shared<HuffmanBase::Node>();
        // The first node popped goes left; swapping the two would exchange their codes.
        inner->left = heap.pop();
        inner->right = heap.pop();
        inner->frequency = inner->left->frequency + inner->right->frequency;
        heap.push(std::move(inner));
    }
    return heap.pop();
}

void buildMappings(const NodePtr& node, const std::vector<bool>& code, CodeTable& mappings) {
    // Inner nodes from buildTree have both children, so a missing left child marks a leaf.
    if (!node->left) {
        mappings[node->value] = code;
        return;
    }
    std::vector<bool> longer = code;
    // Left adds a 1 and right a 0, the convention FlatNode follows when decoding.
    longer.push_back(true);
    buildMappings(node->left, longer, mappings);
    longer.back() = false;
    buildMappings(node->right, longer, mappings);
}

} // namespace lumoUtils::compression::algorithm::detail
