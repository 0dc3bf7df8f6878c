#include "archivebuild/lzo_block.h"

#include <lzo/lzo1x.h>
#include <memory>

namespace db0 {

std::vector<uint8_t> lzo1x_compress(std::span<const uint8_t> data, LzoLevel level)
{
    static const int init = lzo_init();
    (void)init;
    // liblzo2's documented worst case for incompressible input.
    std::vector<uint8_t> out(data.size() + data.size() / 16 + 64 + 3);
    const size_t work_size = level == LzoLevel::best ? LZO1X_999_MEM_COMPRESS : LZO1X_1_MEM_COMPRESS;
    auto work = std::make_unique<unsigned char[]>(work_size);
    lzo_uint out_len = out.size();
    if (level == LzoLevel::best)
        lzo1x_999_compress(data.data(), data.size(), out.data(), &out_len, work.get());
    else
        lzo1x_1_compress(data.data(), data.size(), out.data(), &out_len, work.get());
    out.resize(out_len);
    return out;
}

}  // namespace db0
