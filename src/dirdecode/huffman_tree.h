// Adaptive Huffman code tree of the directory coding.
//
// The decoder and the encoder both keep this tree and update it after every
// symbol, so each side always knows the code the other side uses next. Every
// tie-break below is part of the format: a coder that updates or rescales the
// tree in any other order produces codes the other side cannot follow.
#pragma once

#include <cstdint>

namespace db0 {

inline constexpr unsigned WINDOW_SIZE = 4096;
inline constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;
inline constexpr unsigned MAX_MATCH = 60;
inline constexpr unsigned MIN_MATCH = 3;
// A symbol of 256 or more codes a match of length symbol - MATCH_OFFSET.
inline constexpr unsigned MATCH_OFFSET = 253;
inline constexpr unsigned SYMBOL_COUNT = 314;          // 256 literals + 58 lengths
inline constexpr unsigned NODE_COUNT = 2 * SYMBOL_COUNT - 1;
inline constexpr unsigned ROOT = NODE_COUNT - 1;
// This variant halves the weights when the root reaches 0x4000, not the
// 0x8000 of the classic coder; streams from the two are not interchangeable.
inline constexpr uint32_t RESCALE_LIMIT = 0x4000;
// Window positions 0..4035 start as spaces, the last 60 as zeros, and the
// first byte is written at 4036 (4096 - MAX_MATCH).
inline constexpr uint8_t WINDOW_FILL = 0x20;
inline constexpr unsigned WINDOW_START = WINDOW_SIZE - MAX_MATCH;

struct HuffmanTree {
    // Weights are non-decreasing by node index; entry NODE_COUNT is a sentinel
    // that no weight reaches, so the search for a swap partner always stops.
    uint32_t weight[NODE_COUNT + 1];
    // A value >= NODE_COUNT marks a leaf for symbol value - NODE_COUNT;
    // otherwise it is the first of two sibling children (bit 0, then bit 1).
    uint32_t child[NODE_COUNT];
    // parent[n] for nodes; parent[NODE_COUNT + s] is the leaf node of symbol s.
    // The root's parent is 0, which ends every walk up (node 0 is a leaf).
    uint32_t parent[NODE_COUNT + SYMBOL_COUNT];
    // Root weight at which the tree is rescaled; only tests and the encoder's
    // compatibility checks set anything but RESCALE_LIMIT.
    uint32_t rescale_limit;
};

// Sets up the fresh tree: every symbol weight 1, leaves in symbol order.
void tree_init(HuffmanTree& t, uint32_t rescale_limit = RESCALE_LIMIT);

// Halves every leaf weight (rounding up) and rebuilds the inner nodes.
void tree_rescale(HuffmanTree& t);

// Counts one more occurrence of symbol s (0..313), keeping the weights sorted.
// The rescale check comes first and tests for equality, so the first rescale
// happens in the update of the 16,071st symbol (the root starts at 314).
inline void tree_update(HuffmanTree& t, unsigned s)
{
    if (t.weight[ROOT] == t.rescale_limit)
        tree_rescale(t);
    uint32_t n = t.parent[s + NODE_COUNT];
    do {
        const uint32_t k = ++t.weight[n];
        if (k > t.weight[n + 1]) {
            // Swap n with the last node of the run after it whose weight is
            // now below k, so the order by weight holds again.
            uint32_t l = n + 1;
            while (k > t.weight[l + 1])
                ++l;
            t.weight[n] = t.weight[l];
            t.weight[l] = k;
            const uint32_t a = t.child[n];
            t.parent[a] = l;
            if (a < NODE_COUNT)
                t.parent[a + 1] = l;
            const uint32_t b = t.child[l];
            t.child[l] = a;
            t.parent[b] = n;
            if (b < NODE_COUNT)
                t.parent[b + 1] = n;
            t.child[n] = b;
            n = l;
        }
        n = t.parent[n];
    } while (n != 0);
}

}  // namespace db0
