/*
 * Compresses one file's bytes with liblzo2 into a buffer with room for the worst case, then cuts
 * it to the length reached. The vector version copies that result.
 */
#include "archivebuild/lzo_block.h"

#include <lzo/lzo1x.h>

namespace db0 {

HeapBuffer lzo1x_compress_block(std::span<const uint8_t> data, LzoLevel level)
{
    // A static local runs lzo_init once, before the first compression, even when several threads
    // arrive together.
    static const int init = lzo_init();
    (void)init;
    // liblzo2's documented worst case for incompressible input.
    HeapBuffer out = HeapBuffer::allocate(data.size() + data.size() / 16 + 64 + 3);
    const size_t work_size = level == LzoLevel::best ? LZO1X_999_MEM_COMPRESS : LZO1X_1_MEM_COMPRESS;
    HeapBuffer work = HeapBuffer::allocate(work_size);
    if (out.failed() || work.failed())
        return HeapBuffer::failure();
    // Goes in as the room available and comes back as the block's length. For 1600 bytes of input
    // the room is 1600 + 100 + 67 = 1767.
    lzo_uint out_len = out.size();
    if (level == LzoLevel::best)
        lzo1x_999_compress(data.data(), data.size(), out.data(), &out_len, work.data());
    else
        lzo1x_1_compress(data.data(), data.size(), out.data(), &out_len, work.data());
    out.truncate(out_len);
    return out;
}

std::vector<uint8_t> lzo1x_compress(std::span<const uint8_t> data, LzoLevel level)
{
    const HeapBuffer block = lzo1x_compress_block(data, level);
    return {block.data(), block.data() + block.size()};
}

}  // namespace db0
