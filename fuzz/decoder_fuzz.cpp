// The directory decoder on arbitrary streams and sizes.
//
// Input: 2 bytes of output size (little-endian), 1 flag byte (bit 0: the
// 0x8000 rescale limit; bit 1: the size counts 4-byte units, up to 256 KiB,
// so that large outputs are there when they find something and small ones
// keep the rest fast: past the end of a stream the zero bits drive the code
// tree into long runs of equal weights, which instrumented code updates
// slowly), then the compressed stream. The decoder must give exactly the size asked for, read
// only its input, and decode a prefix the same as the whole: decoding stops
// by output count alone, so asking for fewer bytes can't change the ones
// before.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dirdecode/directory_decoder.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using db0::fuzz::require;
    if (size < 3)
        return 0;
    const uint8_t flags = data[2];
    const uint32_t out_size = (uint32_t(data[0]) | uint32_t(data[1]) << 8) << ((flags & 2) ? 2 : 0);
    const uint32_t limit = (flags & 1) ? 0x8000 : db0::RESCALE_LIMIT;
    const std::span<const uint8_t> stream(data + 3, size - 3);

    db0::MemoryInput whole_in(stream);
    const db0::HeapBuffer whole = db0::decode_directory(whole_in, out_size, limit);
    require(!whole.failed(), "allocation of at most 1 MiB failed");
    require(whole.size() == out_size, "decoded size differs from the size asked for");
    require(out_size != 0 || whole_in.bytes_taken() == 0, "an empty decode read input");

    const uint32_t prefix_size = out_size / 2;
    db0::MemoryInput prefix_in(stream);
    const db0::HeapBuffer prefix = db0::decode_directory(prefix_in, prefix_size, limit);
    require(prefix.size() == prefix_size, "decoded prefix size differs");
    require(prefix_size == 0 || std::memcmp(prefix.data(), whole.data(), prefix_size) == 0,
            "a shorter decode differs from the start of a longer one");
    require(prefix_in.bytes_taken() <= whole_in.bytes_taken(), "a shorter decode read more");
    return 0;
}
