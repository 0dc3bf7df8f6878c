// The fast LZO1X decoder against liblzo2's checked one, on random, mutated
// and cut blocks and on blocks the library's compressors write.
//
// Input: a flag byte, two position bytes (little-endian), a value byte, then
// the payload. Flag bits 0-1 pick the block: the payload itself, the payload
// compressed by lzo1x_1_compress or lzo1x_999_compress, or the payload
// repeated to 100,000 bytes and compressed by lzo1x_1 (far matches and long
// lengths). Bits 2-3 damage it: not at all, cut at the position, the byte at
// the position xored with the value, or the value appended. Bits 4-6 pick
// the output room around the block's length: exact, one less, one more, the
// value less, the value more.
//
// Checked for every input:
// - the fast decoder accepts exactly the blocks that lzo1x_decompress_safe
//   expands without error to exactly the room, and gives the same bytes;
// - expand_lzo1x (the fast decoder, then the library when it declines)
//   returns the library's result code, length and bytes;
// - a block the compressors wrote, undamaged, is accepted at its length.
// Buffers are allocated to their exact sizes, so that ASan sees any access
// past them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "lzo1x/lzo1x.h"
#include "lzo1x/lzo1x_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t TILED_SIZE = 100000;
// A raw block's length is what the library makes of it with this much room.
constexpr size_t RAW_ROOM = 1 << 20;

Bytes compress(const Bytes& plain, bool best)
{
    return db0::lzo1x_compress(plain, best ? db0::CompressionLevel::best : db0::CompressionLevel::fast);
}

// A heap block of exactly `n` bytes, not zeroed (zeroing a megabyte for
// every input would halve the rate).
std::unique_ptr<uint8_t[]> exact_block(size_t n)
{
    return std::unique_ptr<uint8_t[]>(new uint8_t[n]);
}

// A copy of `bytes` in a heap block of exactly their size.
std::unique_ptr<uint8_t[]> exact_copy(const Bytes& bytes)
{
    auto p = exact_block(bytes.size());
    std::copy(bytes.begin(), bytes.end(), p.get());
    return p;
}

struct LibResult {
    db0::LzoResult rc;
    size_t len;
    Bytes bytes;
};

LibResult library_expand(const uint8_t* in, size_t in_len, size_t room)
{
    auto out = exact_block(room);
    size_t len = room;
    const db0::LzoResult rc = db0::expand_lzo1x_library(in, in_len, out.get(), &len);
    return {rc, len, Bytes(out.get(), out.get() + len)};
}

struct Streamed {
    db0::Lzo1xStream::Status status;
    Bytes out;
};

Streamed stream_expand(const uint8_t* in, size_t in_len, size_t room, uint8_t flags, size_t position, uint8_t value)
{
    const size_t windows[] = {room, db0::LZO1X_STREAM_MIN_WINDOW, size_t(256) << 10, db0::LZO1X_STREAM_MIN_WINDOW};
    const size_t inputs[] = {db0::LZO1X_STREAM_MIN_INPUT, 4099, size_t(64) << 10,
                             db0::LZO1X_STREAM_MIN_INPUT + value};
    const unsigned kind = (position >> 12) & 3;
    const size_t window_size = windows[kind];
    const size_t input_size = inputs[(position >> 10) & 3];
    const size_t chunk = flags & 0x80 ? size_t(value) + 1 : SIZE_MAX;
    const bool in_steps = (position >> 14) & 1;
    db0::Lzo1xStreamOptions options;
    if (kind == 3)
        options.slide_step = 1;
    if (in_steps)
        options.hand_on_at_least = 1000 + size_t(value) * 37;

    auto window = exact_block(window_size);
    auto input = exact_block(input_size);
    size_t read = 0;
    Streamed s{db0::Lzo1xStream::Status::running, {}};
    const db0::Lzo1xStream::Source source = [&](uint8_t* dst, size_t want) {
        db0::fuzz::require(want != 0 && read + want <= in_len, "the stream asks for bytes past the block");
        const size_t n = std::min(want, chunk);
        std::memcpy(dst, in + read, n);
        read += n;
        return n;
    };
    const db0::Lzo1xStream::Sink sink = [&](const uint8_t* data, size_t len) {
        db0::fuzz::require(len != 0, "the stream hands on nothing");
        s.out.insert(s.out.end(), data, data + len);
    };
    db0::Lzo1xStream stream(in_len, room, std::span(window.get(), window_size), std::span(input.get(), input_size),
                            options);
    if (in_steps)
        for (uint64_t until = 1; stream.status() == db0::Lzo1xStream::Status::running; until += 4096 + value * 61) {
            stream.run(source, sink, until);
            db0::fuzz::require(stream.status() != db0::Lzo1xStream::Status::running || stream.handed_on() >= until,
                               "the stream stops short of the bytes asked for");
        }
    s.status = stream.run(source, sink);
    db0::fuzz::require(stream.handed_on() == s.out.size(), "the stream miscounts what it handed on");
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using db0::fuzz::require;
    if (size < 4)
        return 0;
    const uint8_t flags = data[0];
    const size_t position = size_t(data[1]) | size_t(data[2]) << 8;
    const uint8_t value = data[3];
    Bytes payload(data + 4, data + size);

    Bytes block;
    size_t length = 0;  // the block's expanded length
    const unsigned source = flags & 3;
    if (source == 0) {
        block = payload;
    } else {
        if (source == 3 && !payload.empty()) {
            const size_t piece = payload.size();
            while (payload.size() < TILED_SIZE)
                payload.insert(payload.end(), payload.begin(), payload.begin() + long(std::min(piece, TILED_SIZE - payload.size())));
        }
        block = compress(payload, source == 2);
        length = payload.size();
    }

    const unsigned damage = (flags >> 2) & 3;
    if (damage == 1 && !block.empty())
        block.resize(position % block.size());
    else if (damage == 2 && !block.empty())
        block[position % block.size()] ^= value;
    else if (damage == 3)
        block.push_back(value);

    const std::unique_ptr<uint8_t[]> in = exact_copy(block);
    if (source == 0)
        length = library_expand(in.get(), block.size(), RAW_ROOM).len;

    size_t room = length;
    switch ((flags >> 4) & 7) {
    case 1: room = length == 0 ? 0 : length - 1; break;
    case 2: room = length + 1; break;
    case 3: room = length < value ? 0 : length - value; break;
    case 4: room = length + value; break;
    default: break;
    }

    const LibResult lib = library_expand(in.get(), block.size(), room);
    const bool sound = lib.rc == db0::LzoResult::ok && lib.len == room;

    auto out = exact_block(room);
    const bool fast = db0::lzo1x_decode_exact(in.get(), block.size(), out.get(), room);
    require(fast == sound, "the fast decoder and liblzo2 disagree on a block");
    require(!fast || std::equal(lib.bytes.begin(), lib.bytes.end(), out.get()),
            "the fast decoder's bytes differ from liblzo2's");
    if (source != 0 && damage == 0 && room == length)
        require(fast, "the fast decoder declines a block the compressor wrote");

    const Streamed streamed = stream_expand(in.get(), block.size(), room, flags, position, value);
    require(streamed.status != db0::Lzo1xStream::Status::running, "the stream stops before its end");
    require((streamed.status == db0::Lzo1xStream::Status::accepted) == sound,
            "the stream and liblzo2 disagree on a block");
    require(streamed.out.size() <= lib.bytes.size() &&
                std::equal(streamed.out.begin(), streamed.out.end(), lib.bytes.begin()),
            "the stream hands on bytes the library does not write");

    auto expanded = exact_block(room);
    size_t expanded_len = room;
    const db0::LzoResult rc = db0::expand_lzo1x(in.get(), block.size(), expanded.get(), &expanded_len);
    require(rc == lib.rc && expanded_len == lib.len, "expand_lzo1x's result differs from liblzo2's");
    require(std::equal(lib.bytes.begin(), lib.bytes.end(), expanded.get()),
            "expand_lzo1x's bytes differ from liblzo2's");
    return 0;
}
