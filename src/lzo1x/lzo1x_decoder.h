// A fast decoder for sound LZO1X blocks.
//
// An LZO1X block is a run of instructions, each a copy of earlier output (a
// match) followed by 0 to 3 literal bytes, or a run of literals; it ends
// with a marker, a far match of distance 0, that is the block's last
// instruction. liblzo2's checked decoder (lzo1x_decompress_safe) tests every
// step of every instruction; this one decodes a sound block about twice as
// fast, copying in 8- and 16-byte words wherever the room for such a copy,
// checked once per instruction, allows it, and exactly near the ends of the
// buffers.
//
// It answers one question: is this block sound, and does it expand to
// exactly this many bytes? A damaged block has no answer here: how much of
// it is written, and what error it gets, is the library's to say, so a
// caller that gets false decodes the block again with liblzo2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace db0 {

// Expands the LZO1X block in[0, in_len) into out[0, out_len).
//
// Returns true when the block expands to exactly out_len bytes and its end
// marker ends at in[in_len - 1]: every instruction reads bytes of the block
// only and copies bytes of its own output only. out then holds the same
// bytes that lzo1x_decompress_safe gives this block when it returns LZO_E_OK
// with out_len bytes written, and for exactly those blocks it returns true.
//
// Returns false for every other block (damaged, cut short, longer or
// shorter than out_len, bytes after the end marker); out's bytes are then
// unspecified.
//
// Whatever the input, it never reads outside in[0, in_len), never writes
// outside out[0, out_len), and never reads out[] bytes it has not written.
// The two buffers must not overlap. Either pointer may be null when its
// length is 0. Safe from any thread; it keeps no state.
bool lzo1x_decode_exact(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len);

}  // namespace db0
