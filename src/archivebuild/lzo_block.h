// LZO1X compression of one file's bytes, as the archive stores them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace db0 {

enum class LzoLevel {
    fast,  // lzo1x_1_compress
    best,  // lzo1x_999_compress: smaller, much slower
};

// Compresses `data` into one LZO1X block. Never fails for inputs below
// 4 GiB (liblzo2 needs no more than its worst-case bound of output room).
std::vector<uint8_t> lzo1x_compress(std::span<const uint8_t> data, LzoLevel level = LzoLevel::fast);

}  // namespace db0
