/*
 * Computes a SHA-256 digest over a message that may arrive in pieces of any length. update()
 * counts the bytes, keeps what doesn't fill a 64-byte block in pending_, and passes whole blocks
 * to blocks(), which uses the processor's SHA instructions where present and the portable rounds
 * elsewhere. finish() sends its padding through update() too, then writes out the state. Both
 * block functions take and leave the state in the same word order, so either one can handle any
 * run of blocks.
 */
#include "layers/sha256.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define DB0_SHA_EXTENSIONS 1
#endif

namespace db0 {

namespace {

constexpr std::array<uint32_t, 64> K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t rotr(uint32_t x, unsigned n)
{
    // n must lie in 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
    // value. The callers here pass 2 to 25.
    return (x >> n) | (x << (32 - n));
}

uint32_t load_be(const uint8_t* p)
{
    // Each byte is widened before the shift, as a uint8_t would otherwise promote to a signed int
    // and 0x80 << 24 would not fit it. Going byte by byte also leaves no demand on the alignment
    // of p.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void portable_blocks(std::array<uint32_t, 8>& h, const uint8_t* data, size_t count)
{
    for (; count != 0; --count, data += 64) {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t)
            w[t] = load_be(data + 4 * t);
        for (int t = 16; t < 64; ++t) {
            const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            // Sums wrap modulo 2^32, as the algorithm wants, which unsigned arithmetic guarantees.
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        // The eighth working variable is k, since h is the state array here; the round constants
        // are the capital K.
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int t = 0; t < 64; ++t) {
            const uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The shift runs from the last variable to the first, so that each takes its
            // neighbour's value before that is overwritten; t1 and t2 are computed beforehand from
            // the old values.
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += k;
    }
}

#ifdef DB0_SHA_EXTENSIONS

bool has_sha_extensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
        return false;
    // Taken out of b now, because the next query overwrites all four registers.
    const bool sha = (b & (1u << 29)) != 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return false;
    // sha_blocks() also uses byte shuffles and alignr (SSSE3) and a 16-bit blend (SSE4.1), so the
    // SHA bit alone is not enough.
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    return sha && ssse3 && sse41;
}

// The instructions keep the working variables as two vectors, ABEF and
// CDGH, and take the message schedule four words at a time.
__attribute__((target("sha,ssse3,sse4.1"))) void sha_blocks(std::array<uint32_t, 8>& h, const uint8_t* data,
                                                              size_t count)
{
    // Reverses the bytes within each 32-bit word: result byte 0 comes from source byte 3, byte 1
    // from 2, and so on.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0]));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4]));
    // The names list words from the highest lane down for abef and cdgh, but from the lowest up
    // for abcd, badc and hgfe. The alignr joins the upper half of hgfe with the lower half of
    // badc, giving lanes f, e, b, a.
    const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);
    for (; count != 0; --count, data += 64) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i w[4];
        for (int g = 0; g < 16; ++g) {
            __m128i m;
            if (g < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), swap);
            } else {
                // w is a ring of the last 16 schedule words. For g = 4 this combines words 0 to 7,
                // adds words 9 to 12 (those seven back from 16 to 19) and finishes with words 12
                // to 15.
                __m128i t = _mm_sha256msg1_epu32(w[(g - 4) & 3], w[(g - 3) & 3]);
                t = _mm_add_epi32(t, _mm_alignr_epi8(w[(g - 1) & 3], w[(g - 2) & 3], 4));
                m = _mm_sha256msg2_epu32(t, w[(g - 1) & 3]);
            }
            // Overwrites the oldest four words, so it must come after the computation above has
            // read them.
            w[g & 3] = m;
            __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&K[4 * g])));
            // Each instruction does two rounds with the low two words of k and returns the new
            // ABEF; the old ABEF serves as the new CDGH, so the two variables swap roles instead
            // of being copied. The shuffle between them brings the high two words down.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            k = _mm_shuffle_epi32(k, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    // Undoes the reordering done before the loop, once for the whole run of blocks.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    abcd = _mm_blend_epi16(feba, dchg, 0xF0);
    efgh = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), efgh);
}

// Queried once during start-up. An initialiser that ran earlier would see false and take the
// portable rounds, with the same digest.
const bool SHA_EXTENSIONS = has_sha_extensions();

#endif

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

void Sha256::blocks(const uint8_t* data, size_t count)
{
#ifdef DB0_SHA_EXTENSIONS
    if (SHA_EXTENSIONS) {
        sha_blocks(state_, data, count);
        return;
    }
#endif
    portable_blocks(state_, data, count);
}

void Sha256::update(std::span<const uint8_t> bytes)
{
    total_bytes_ += bytes.size();
    if (pending_bytes_ != 0) {
        // Tops up the block left from earlier calls. With 60 bytes pending and 10 given, 4
        // complete the block and 6 go on below.
        const size_t n = std::min(bytes.size(), pending_.size() - pending_bytes_);
        std::memcpy(pending_.data() + pending_bytes_, bytes.data(), n);
        pending_bytes_ += n;
        bytes = bytes.subspan(n);
        if (pending_bytes_ < pending_.size())
            return;
        blocks(pending_.data(), 1);
        pending_bytes_ = 0;
    }
    const size_t whole = bytes.size() / 64;
    if (whole != 0)
        blocks(bytes.data(), whole);
    // At most 63 bytes remain, so between calls pending_ never holds a full block; finish() relies
    // on this.
    bytes = bytes.subspan(whole * 64);
    std::memcpy(pending_.data(), bytes.data(), bytes.size());
    pending_bytes_ = bytes.size();
}

std::array<uint8_t, 32> Sha256::finish()
{
    // The message, a one bit, zeros, and its length in bits: a whole
    // number of blocks.
    const uint64_t bits = total_bytes_ * 8;
    // 72 bytes is the longest padding: with 56 bytes pending, 64 bytes up to the length field and
    // 8 for the length.
    std::array<uint8_t, 72> tail{};
    tail[0] = 0x80;
    // Counts the 0x80 byte as well as the zeros. With 55 bytes pending it is 1, and 55 + 1 + 8 =
    // 64 ends the block; with 56 the length no longer fits, so it is 64 and the message ends at
    // 128.
    const size_t zeros = (pending_bytes_ < 56 ? 56 : 120) - pending_bytes_;
    for (int i = 0; i < 8; ++i)
        tail[zeros + size_t(i)] = uint8_t(bits >> (56 - 8 * i));
    // update() adds the padding to total_bytes_, which is why the bit count was taken first.
    // Nothing is pending afterwards, and state_ holds the digest.
    update({tail.data(), zeros + 8});
    std::array<uint8_t, 32> out;
    for (size_t i = 0; i < 8; ++i)
        for (size_t j = 0; j < 4; ++j)
            out[4 * i + j] = uint8_t(state_[i] >> (24 - 8 * j));
    return out;
}

std::string digest_hex(const std::array<uint8_t, 32>& digest)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string s;
    for (const uint8_t b : digest) {
        s += HEX[b >> 4];
        s += HEX[b & 15];
    }
    return s;
}

}  // namespace db0
