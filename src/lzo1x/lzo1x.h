// LZO1X, as the archive stores a compressed file: one block that expands to
// the file's bytes. Everything the project does with LZO1X goes through
// here, and this module alone talks to liblzo2.
//
// Expanding: a sound block goes through the project's own fast decoder
// (lzo1x/lzo1x_decoder.h), whole or as a stream through a window of fixed
// size; every other block through liblzo2's checked decoder, so that what
// a damaged block gives, and the error it gets, stay exactly the
// library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/heap_buffer.h"

namespace db0 {

// The outcome of an expansion. The values are liblzo2's result codes, so
// that a report that prints one ("LZO error -4") says what the library
// would have said.
enum class LzoResult : int {
    ok = 0,
    error = -1,
    out_of_memory = -2,
    not_compressible = -3,
    input_overrun = -4,
    output_overrun = -5,
    lookbehind_overrun = -6,
    eof_not_found = -7,
    input_not_consumed = -8,
};

// Readies the library; cheap after the first call, safe from any thread.
// Every function here calls it itself.
void lzo1x_init();

// Expands one LZO1X block of `in_len` bytes into at most `*out_len` bytes at
// `out`, exactly as liblzo2's lzo1x_decompress_safe does: returns its result
// and sets `*out_len` to the bytes it wrote, also for a damaged block.
// Never reads or writes outside the two buffers. A sound block that fills
// exactly `*out_len` bytes goes through the fast decoder, which gives the
// same bytes in about half the time.
LzoResult expand_lzo1x(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len);

// liblzo2's lzo1x_decompress_safe alone, for the tests and benchmarks that
// hold the fast path against it.
LzoResult expand_lzo1x_library(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len);

// No block of `in_len` bytes expands to more than this, whatever the size
// it claims: a length byte of zero adds 255 bytes, so a block writes at most
// 255 bytes per byte it holds, plus a little per instruction.
inline uint64_t lzo1x_expansion_bound(uint64_t in_len)
{
    return 256 * in_len + 1024;
}

// The output room that compressing `n` bytes may need: liblzo2's documented
// worst case, for input that does not compress.
inline uint64_t lzo1x_worst_case(uint64_t n)
{
    return n + n / 16 + 64 + 3;
}

// How hard a writer compresses a file. `store` writes the bytes as they
// are; the compressor itself takes `fast` or `best`.
enum class CompressionLevel {
    store,
    fast,  // LZO1X-1
    best,  // LZO1X-999: smaller, much slower
};

// Compresses `data` into one LZO1X block, at `fast` or `best` (`store` is
// taken as `fast`), into a buffer that is not zeroed first. Never fails
// for inputs below 4 GiB but when memory runs out: then the buffer is a
// failed one.
HeapBuffer lzo1x_compress_block(std::span<const uint8_t> data, CompressionLevel level = CompressionLevel::fast);

// The same as a vector, for tests and the sample; throws std::bad_alloc.
std::vector<uint8_t> lzo1x_compress(std::span<const uint8_t> data, CompressionLevel level = CompressionLevel::fast);

}  // namespace db0
