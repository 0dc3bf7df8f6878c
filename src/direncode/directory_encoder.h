// Encoder of the archive's directory coding (LZHUF), the exact inverse of
// dirdecode/directory_decoder.h: decode_directory(encode_directory(x), x.size())
// gives x back for every x, when both sides use the same rescale limit.
//
// Matches are found with hash chains over the 4,096-byte window; the window
// starts as the decoder's does (60 zero bytes, then 4,036 spaces), so even the
// first bytes can be coded as copies of that history.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dirdecode/huffman_tree.h"
#include "direncode/symbol_writer.h"

namespace db0 {

struct EncoderOptions {
    // Root weight at which both sides rescale; archives need RESCALE_LIMIT.
    // Other values exist to prove that the decoder follows this one.
    uint32_t rescale_limit = RESCALE_LIMIT;
    // false: code every byte as a literal (symbol k is then byte k).
    bool matches = true;
    // Candidates tried per position; more finds longer matches, slower.
    unsigned chain_depth = 128;
};

// Codes `input` and returns the stream, its last byte padded with zero bits.
// The stream does not record its length: the reader must know input.size().
std::vector<uint8_t> encode_directory(std::span<const uint8_t> input,
                                      const EncoderOptions& options = {});

}  // namespace db0
