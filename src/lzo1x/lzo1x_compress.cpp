/*
 * Allocates output for the worst case, compresses into it and cuts it to the length the library
 * reports; the vector form wraps this and turns a failed buffer into an exception.
 */
#include <lzo/lzo1x.h>
#include <new>

#include "lzo1x/lzo1x.h"

namespace db0 {

HeapBuffer lzo1x_compress_block(std::span<const uint8_t> data, CompressionLevel level)
{
    lzo1x_init();
    const bool best = level == CompressionLevel::best;
    // The compressors check no output limit, so the room must suffice beforehand: 1600 bytes get
    // 1600 + 100 + 67 = 1767.
    HeapBuffer out = HeapBuffer::allocate(size_t(lzo1x_worst_case(data.size())));
    HeapBuffer work = HeapBuffer::allocate(best ? LZO1X_999_MEM_COMPRESS : LZO1X_1_MEM_COMPRESS);
    if (out.failed() || work.failed())
        return HeapBuffer::failure();
    lzo_uint out_len = out.size();
    if (best)
        lzo1x_999_compress(data.data(), data.size(), out.data(), &out_len, work.data());
    else
        lzo1x_1_compress(data.data(), data.size(), out.data(), &out_len, work.data());
    out.truncate(out_len);
    return out;
}

std::vector<uint8_t> lzo1x_compress(std::span<const uint8_t> data, CompressionLevel level)
{
    const HeapBuffer block = lzo1x_compress_block(data, level);
    if (block.failed())
        throw std::bad_alloc();
    // Copies the bytes, so block and vector briefly exist together.
    return {block.data(), block.data() + block.size()};
}

}  // namespace db0
