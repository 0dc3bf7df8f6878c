// The directory encoder against the decoder: decode(encode(x)) == x at both
// rescale limits.
//
// Input: 1 flag byte, then x. Flag bit 0 codes every byte as a literal; bit 1
// repeats x up to 40,000 bytes, so that even small inputs run through
// several rescales of the code tree (the first comes after about 16,000
// symbols at 0x4000 and 32,000 at 0x8000); bits 2-3 pick the match search
// depth, which changes the matches chosen and so the symbols coded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dirdecode/directory_decoder.h"
#include "direncode/directory_encoder.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr size_t TILED_SIZE = 40000;
constexpr unsigned CHAIN_DEPTHS[4] = {128, 1, 4, 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using db0::fuzz::require;
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    std::vector<uint8_t> x(data + 1, data + size);
    if ((flags & 2) && !x.empty()) {
        const size_t piece = x.size();
        while (x.size() < TILED_SIZE)
            x.insert(x.end(), x.begin(), x.begin() + long(piece));
    }
    for (uint32_t limit : {db0::RESCALE_LIMIT, uint32_t(0x8000)}) {
        db0::EncoderOptions options;
        options.rescale_limit = limit;
        options.matches = (flags & 1) == 0;
        options.chain_depth = CHAIN_DEPTHS[(flags >> 2) & 3];
        const std::vector<uint8_t> stream = db0::encode_directory(x, options);
        db0::MemoryInput in(stream);
        const db0::HeapBuffer back = db0::decode_directory(in, uint32_t(x.size()), limit);
        require(back.size() == x.size(), "the round trip changed the size");
        require(x.empty() || std::equal(x.begin(), x.end(), back.data()), "the round trip changed the bytes");
        // The decoder takes one byte past the last one the encoder wrote,
        // never more: the stream's length is exactly what the coding needs.
        require(in.bytes_taken() <= stream.size() + 1, "the decoder read past the encoded stream");
    }
    return 0;
}
