// LZO1X compression of one file's bytes, as the archive stores them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/heap_buffer.h"

namespace db0 {

enum class LzoLevel {
    fast,  // lzo1x_1_compress
    best,  // lzo1x_999_compress: smaller, much slower
};

// Compresses `data` into one LZO1X block. Never fails for inputs below
// 4 GiB (liblzo2 needs no more than its worst-case bound of output room).
std::vector<uint8_t> lzo1x_compress(std::span<const uint8_t> data, LzoLevel level = LzoLevel::fast);

// The same into a buffer that is not zeroed first (the worst-case room is
// larger than the file), for writers that compress many files. Returns a
// failed buffer when memory runs out.
HeapBuffer lzo1x_compress_block(std::span<const uint8_t> data, LzoLevel level = LzoLevel::fast);

}  // namespace db0
