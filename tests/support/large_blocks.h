// LZO1X records large enough to be expanded as a stream (format/
// record_contents.h), sound and damaged in every way the stream must hand
// over to the whole-block expansion: each is a block and the record's
// sizes, the bytes appended to an archive by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lzo1x/lzo1x.h"
#include "support/test_bytes.h"

namespace db0::test {

struct LargeBlock {
    std::string name;
    std::vector<uint8_t> block;
    uint32_t file_size;
};

// 1,200,000 bytes: table text, noise (long literal runs) and zeros (long
// matches), several windows' worth.
inline std::vector<uint8_t> large_contents()
{
    std::vector<uint8_t> v = compressible(500000);
    const std::vector<uint8_t> n = noise(300000, 21);
    v.insert(v.end(), n.begin(), n.end());
    v.insert(v.end(), 150000, 0);
    const std::vector<uint8_t> t = compressible(250000);
    v.insert(v.end(), t.begin(), t.end());
    return v;
}

inline std::vector<LargeBlock> large_blocks()
{
    const std::vector<uint8_t> data = large_contents();
    const std::vector<uint8_t> block = lzo1x_compress(data);
    const uint32_t n = uint32_t(data.size());
    std::vector<LargeBlock> v = {
        {"sound", block, n},
        {"sound, LZO1X-999", lzo1x_compress(data, CompressionLevel::best), n},
        {"claims one byte more", block, n + 1},
        {"claims one byte less", block, n - 1},
        {"claims half its length", block, n / 2},
        {"a byte after the end marker", [&] {
             std::vector<uint8_t> b = block;
             b.push_back(0);
             return b;
         }(), n},
        {"its end marker cut off", std::vector<uint8_t>(block.begin(), block.end() - 3), n},
        {"cut to two thirds", std::vector<uint8_t>(block.begin(), block.begin() + long(block.size() * 2 / 3)), n},
    };
    for (const size_t at : {size_t(7), block.size() / 3, block.size() - 40}) {
        std::vector<uint8_t> b = block;
        b[at] ^= 0x5A;
        v.push_back({"byte " + std::to_string(at) + " changed", b, n});
    }
    return v;
}

}  // namespace db0::test
