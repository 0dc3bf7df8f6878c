// Decoder of the archive's compressed directory (LZHUF).
//
// The directory is LZSS over a 4,096-byte window: every symbol, a literal
// byte or a match length, is coded with the adaptive Huffman tree of
// huffman_tree.h, and every match distance with the fixed prefix code of
// distance_code.h followed by its lower 6 bits. Bits are read most
// significant first. The stream carries no length and no end marker: decoding
// stops by output count alone.
//
// The decoder detects no errors. A damaged or cut-off stream yields wrong
// bytes, never a failure, and always exactly the number of bytes asked for;
// bytes past the end of the input read as zero.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/heap_buffer.h"
#include "dirdecode/byte_input.h"
#include "dirdecode/distance_code.h"
#include "dirdecode/huffman_tree.h"

namespace db0 {

// Bit input: the valid bits stand at the top of the low 16 bits of `buffer`
// (bit 15 is the next one). A byte is taken whenever 8 or fewer bits are
// left, so a decode takes exactly one byte beyond the last one it uses.
struct BitInput {
    uint32_t buffer = 0;
    uint8_t count = 0;
};

// Everything one decode needs, fixed in size and fresh for each decode, so
// that any number of decodes can run one after another or side by side.
struct DecoderState {
    HuffmanTree tree;
    uint8_t window[WINDOW_SIZE] = {};
    BitInput bits;
};

// How far a decode has come, for a reader of its output on another thread:
// the first `decoded` bytes are final. Published (release order, with a
// notify for waiters) every PROGRESS_STEP bytes or so and at the end.
struct DecodeProgress {
    static constexpr size_t PROGRESS_STEP = 16 * 1024;
    std::atomic<size_t> decoded{0};
};

// Decodes out.size() bytes of directory from `in` into `out`, using and
// updating `state` (whose bit input and upper window are carried over as
// they are; give it a fresh DecoderState for an independent decode). Reads
// nothing when out is empty. `rescale_limit` exists for compatibility tests;
// archives always use RESCALE_LIMIT. With `progress`, tells it how far the
// output is written as the decode goes.
void decode_directory_into(DecoderState& state, ByteInput& in, std::span<uint8_t> out,
                           uint32_t rescale_limit = RESCALE_LIMIT, DecodeProgress* progress = nullptr);

// Decodes `size` bytes from `in` with a fresh state into a new buffer. For a
// size of 0 it returns an empty buffer and reads nothing. If the buffer
// can't be allocated it returns an empty buffer with failed() set, having
// read nothing.
HeapBuffer decode_directory(ByteInput& in, uint32_t size, uint32_t rescale_limit = RESCALE_LIMIT);

}  // namespace db0
