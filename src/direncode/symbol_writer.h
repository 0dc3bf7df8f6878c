// Writes literals and matches in the directory coding, updating the same
// adaptive tree the decoder keeps.
#pragma once

#include <cstdint>
#include <vector>

#include "dirdecode/huffman_tree.h"
#include "direncode/bit_writer.h"

namespace db0 {

class SymbolWriter {
public:
    explicit SymbolWriter(uint32_t rescale_limit = RESCALE_LIMIT) { tree_init(tree_, rescale_limit); }

    void literal(uint8_t byte) { put_symbol(byte); }

    // A copy of `length` (MIN_MATCH..MAX_MATCH) bytes from `distance`
    // (0..4095) bytes before the next output position, minus one: distance 0
    // repeats the last byte written.
    void match(unsigned length, unsigned distance);

    // The stream so far; the writer is spent afterwards.
    std::vector<uint8_t> finish() { return bits_.finish(); }

    uint64_t symbols() const { return symbols_; }
    uint64_t bit_count() const { return bits_.bit_count(); }

private:
    void put_symbol(unsigned symbol);

    HuffmanTree tree_;
    BitWriter bits_;
    uint64_t symbols_ = 0;
};

}  // namespace db0
