#include "direncode/symbol_writer.h"

#include "dirdecode/distance_code.h"

namespace db0 {

void SymbolWriter::put_symbol(unsigned symbol)
{
    // The code is the path from the root to the leaf in the tree as it is
    // before this symbol's update. Walk up from the leaf, then emit the bits
    // root first: a node's bit is 0 for a first child, 1 for its sibling.
    uint8_t path[NODE_COUNT];
    unsigned depth = 0;
    for (uint32_t n = tree_.parent[symbol + NODE_COUNT]; n != ROOT;) {
        const uint32_t p = tree_.parent[n];
        path[depth++] = uint8_t(n - tree_.child[p]);
        n = p;
    }
    while (depth != 0)
        bits_.put(path[--depth], 1);
    tree_update(tree_, symbol);
    ++symbols_;
}

void SymbolWriter::match(unsigned length, unsigned distance)
{
    put_symbol(length + MATCH_OFFSET);
    const DistanceCode code = distance_code(distance >> 6);
    bits_.put(code.bits, code.length);
    bits_.put(distance & 0x3F, 6);
}

}  // namespace db0
