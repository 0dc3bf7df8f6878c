/*
 * Turns the coded stream back into directory bytes, one literal or window copy at a time, until
 * the output is full. Each symbol is decoded with the tree as it stands and then updates it, so
 * symbols must be taken strictly in stream order. Every output byte also enters the ring window,
 * the source of later matches.
 */
#include "dirdecode/directory_decoder.h"

#include <cstring>

namespace db0 {

namespace {

// The decode loop keeps the bit buffer in locals so that it stays in
// registers; the helpers below take them by reference and inline away.
struct BitReader {
    ByteInput& in;
    uint32_t buffer;
    uint32_t count;

    void refill()
    {
        // Leaves 9 to 16 valid bits, enough for either bit() or byte(). With count 3 the new byte
        // is shifted left by 5 and fills bits 12 to 5.
        if (count <= 8) {
            buffer |= uint32_t(in.next_byte()) << (8 - count);
            count += 8;
        }
    }
    unsigned bit()
    {
        refill();
        const unsigned b = (buffer >> 15) & 1;
        buffer <<= 1;
        --count;
        return b;
    }
    unsigned byte()
    {
        refill();
        const unsigned b = (buffer >> 8) & 0xFF;
        buffer <<= 8;
        count -= 8;
        return b;
    }
};

inline unsigned decode_symbol(HuffmanTree& t, BitReader& bits)
{
    uint32_t n = t.child[ROOT];
    while (n < NODE_COUNT)
        n = t.child[n + bits.bit()];
    const unsigned s = n - NODE_COUNT;
    tree_update(t, s);
    return s;
}

inline unsigned decode_distance(BitReader& bits)
{
    // The first byte holds the whole prefix and the start of the low 6 bits; length - 2 more bits
    // complete them. Byte 0x25 has upper 1 and length 4, so two bits follow: if they are 1 and 0,
    // b ends in 0x16 and the distance is 64 + 22 = 86.
    unsigned b = bits.byte();
    const unsigned upper = DISTANCE_TABLES.upper[b];
    for (unsigned extra = DISTANCE_TABLES.length[b] - 2; extra != 0; --extra)
        b = (b << 1) + bits.bit();
    return (upper << 6) | (b & 0x3F);
}

void publish(DecodeProgress* progress, size_t decoded)
{
    progress->decoded.store(decoded, std::memory_order_release);
    progress->decoded.notify_all();
}

}  // namespace

void decode_directory_into(DecoderState& state, ByteInput& in, std::span<uint8_t> out,
                           uint32_t rescale_limit, DecodeProgress* progress)
{
    if (out.empty())
        return;
    tree_init(state.tree, rescale_limit);
    // The last 60 window bytes are left as they are, so they are zero only if the state is fresh.
    std::memset(state.window, WINDOW_FILL, WINDOW_START);

    BitReader bits{in, state.bits.buffer, state.bits.count};
    uint8_t* const window = state.window;
    uint8_t* dst = out.data();
    uint8_t* const end = dst + out.size();
    unsigned r = WINDOW_START;
    // Where the next word of progress is due; never, without a reader.
    uint8_t* mark = end;
    if (progress != nullptr)
        mark = out.size() > DecodeProgress::PROGRESS_STEP ? dst + DecodeProgress::PROGRESS_STEP : end;

    while (dst != end) {
        // Tested between symbols, so a match can carry dst up to 59 bytes past the mark.
        if (dst >= mark) {
            publish(progress, size_t(dst - out.data()));
            mark = size_t(end - dst) > DecodeProgress::PROGRESS_STEP ? dst + DecodeProgress::PROGRESS_STEP : end;
        }
        const unsigned sym = decode_symbol(state.tree, bits);
        if (sym < 256) {
            *dst++ = uint8_t(sym);
            window[r] = uint8_t(sym);
            r = (r + 1) & WINDOW_MASK;
            continue;
        }
        const unsigned d = decode_distance(bits);
        unsigned src = (r - d - 1) & WINDOW_MASK;
        size_t len = sym - MATCH_OFFSET;
        // The last match may reach beyond the requested size; only the part that fits is copied.
        if (len > size_t(end - dst))
            len = size_t(end - dst);
        // Byte by byte: the source may overlap the bytes this copy writes,
        // and then repeats them (distance 0 repeats the last byte).
        for (size_t k = 0; k < len; ++k) {
            const uint8_t c = window[src];
            src = (src + 1) & WINDOW_MASK;
            *dst++ = c;
            window[r] = c;
            r = (r + 1) & WINDOW_MASK;
        }
    }
    state.bits.buffer = bits.buffer;
    state.bits.count = uint8_t(bits.count);
    if (progress != nullptr)
        publish(progress, out.size());
}

HeapBuffer decode_directory(ByteInput& in, uint32_t size, uint32_t rescale_limit)
{
    if (size == 0)
        return {};
    HeapBuffer out = HeapBuffer::allocate(size);
    if (out.failed())
        return out;
    DecoderState state{};
    decode_directory_into(state, in, out.span(), rescale_limit);
    return out;
}

}  // namespace db0
