#include "dirdecode/huffman_tree.h"

#include <cstring>

namespace db0 {

void tree_init(HuffmanTree& t, uint32_t rescale_limit)
{
    for (uint32_t s = 0; s < SYMBOL_COUNT; ++s) {
        t.weight[s] = 1;
        t.child[s] = s + NODE_COUNT;
        t.parent[s + NODE_COUNT] = s;
    }
    for (uint32_t i = 0, n = SYMBOL_COUNT; n < NODE_COUNT; ++n, i += 2) {
        t.weight[n] = t.weight[i] + t.weight[i + 1];
        t.child[n] = i;
        t.parent[i] = t.parent[i + 1] = n;
    }
    t.weight[NODE_COUNT] = 0xFFFF;
    t.parent[ROOT] = 0;
    t.rescale_limit = rescale_limit;
}

void tree_rescale(HuffmanTree& t)
{
    // Gather the leaves at the front in their present order, halving their
    // weights; odd weights round up so that no weight becomes 0.
    uint32_t j = 0;
    for (uint32_t n = 0; n < NODE_COUNT; ++n) {
        if (t.child[n] >= NODE_COUNT) {
            t.weight[j] = (t.weight[n] + 1) / 2;
            t.child[j] = t.child[n];
            ++j;
        }
    }
    // Rebuild the inner nodes pairwise. A new node goes after every node of
    // equal or smaller weight, so equal weights keep the older nodes first.
    for (uint32_t i = 0, n = SYMBOL_COUNT; n < NODE_COUNT; ++n, i += 2) {
        const uint32_t f = t.weight[i] + t.weight[i + 1];
        uint32_t k = n - 1;
        while (f < t.weight[k])
            --k;
        ++k;
        std::memmove(&t.weight[k + 1], &t.weight[k], (n - k) * sizeof t.weight[0]);
        std::memmove(&t.child[k + 1], &t.child[k], (n - k) * sizeof t.child[0]);
        t.weight[k] = f;
        t.child[k] = i;
    }
    for (uint32_t n = 0; n < NODE_COUNT; ++n) {
        const uint32_t m = t.child[n];
        t.parent[m] = n;
        if (m < NODE_COUNT)
            t.parent[m + 1] = n;
    }
}

}  // namespace db0
