#include "lzo1x/lzo1x_decoder.h"

#include <bit>
#include <cstring>

namespace db0 {

namespace {

// The instructions, by their first byte and by the number of literals that
// followed the instruction before ("state": 0, 1 to 3, or 4 for a run of 4
// or more):
//
//   0-15, state 0    a run of literals: 3 + the byte's value, or, for 0, a
//                    long run (18 + 255 per zero byte that follows + the
//                    first nonzero one)
//   0-15, state 1-3  a 2-byte match at distance 1 + (b >> 2) + (next << 2)
//   0-15, state 4    a 3-byte match at distance 2049 + (b >> 2) + (next << 2)
//   16-31            a far match, distance 16384 + ((b & 8) << 11) + the
//                    next two bytes (little-endian) >> 2; a distance of
//                    exactly 16384 is the end marker
//   32-63            a match at distance 1 + the next two bytes >> 2
//   64-255           a 3- to 8-byte match at distance up to 2048, in the
//                    byte and the next one
//
// The lengths of 16-31 and 32-63 are their low 3 and 5 bits plus 2, with 0
// meaning a long one coded as for literal runs (7 or 31 + 255 per zero byte
// + the first nonzero one, plus 2). Each match ends with 0 to 3
// literals, as many as the low two bits of the byte two before the end of
// the instruction say (its own first byte for the short ones, the first
// distance byte for the others); those literals set the state for the next.
//
// The first instruction is special: a byte above 17 is a run of b - 17
// literals (so a block may start with 1 to 3 of them, or with more).

constexpr size_t FAR_BASE = 16384;         // far matches start here
constexpr size_t AFTER_RUN_BASE = 2049;    // 3-byte matches after a run

// Room for one wide copy past the bytes an instruction needs: with it, a
// copy may round its length up to whole words.
constexpr size_t WORD_SLACK = 16;

inline void copy8(uint8_t* d, const uint8_t* s)
{
    std::memcpy(d, s, 8);
}

// Copies words of `W` bytes from `s` to `d` until `d` reaches `e`: at least
// one, and the last may run up to W - 1 bytes past `e`, into the slack.
template <size_t W>
inline void copy_words(uint8_t* d, const uint8_t* s, const uint8_t* e)
{
    do {
        std::memcpy(d, s, W);
        d += W;
        s += W;
    } while (d < e);
}

inline size_t read_le16(const uint8_t* p)
{
    return size_t(p[0]) | size_t(p[1]) << 8;
}

// For a match whose distance is below 8: after its first 8 bytes, written
// one by one, the output repeats with period `distance`, so copying from
// this far back (the smallest multiple of the distance that is 8 or more)
// gives the same bytes and lets the rest go in words.
constexpr uint8_t PERIOD_STEP[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// A length coded as a run of zero bytes (255 each) and a final nonzero one,
// added to `base`. On success `ip` is past the final byte. The zeros are
// counted a word at a time: a damaged or padded block may hold millions.
inline bool long_length(const uint8_t*& ip, const uint8_t* ip_end, size_t base, size_t& len)
{
    const uint8_t* p = ip;
    while (size_t(ip_end - p) >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (word != 0) {
            // The first nonzero byte in memory holds the word's lowest set
            // bit on a little-endian machine, its highest on a big-endian one.
            if constexpr (std::endian::native == std::endian::little)
                p += std::countr_zero(word) / 8;
            else
                p += std::countl_zero(word) / 8;
            break;
        }
        p += 8;
    }
    while (p < ip_end && *p == 0)
        ++p;
    if (p == ip_end)
        return false;
    len = base + size_t(p - ip) * 255 + *p;
    ip = p + 1;
    return true;
}

// The length and the two distance bytes of a 32-63 or 16-31 match: the
// instruction's bits under `mask` plus 2, or for 0 a long length from
// `mask` on; `v` is the distance bytes (little-endian). False when the
// block ends first.
inline bool length_and_distance(const uint8_t*& ip, const uint8_t* ip_end, size_t inst, size_t mask, size_t& len,
                                size_t& v)
{
    len = inst & mask;
    if (len == 0 && !long_length(ip, ip_end, mask, len))
        return false;
    if (size_t(ip_end - ip) < 2)
        return false;
    v = read_le16(ip);
    ip += 2;
    len += 2;
    return true;
}

// Copies `t` literals; there must be 3 more bytes after them, the least
// the next instruction and the end marker take.
inline bool copy_literals(const uint8_t*& ip, const uint8_t* ip_end, uint8_t*& op, uint8_t* op_end, size_t t)
{
    if (size_t(ip_end - ip) >= t + WORD_SLACK && size_t(op_end - op) >= t + WORD_SLACK) {
        copy_words<16>(op, ip, op + t);
    } else {
        if (size_t(ip_end - ip) < t + 3 || size_t(op_end - op) < t)
            return false;
        std::memcpy(op, ip, t);
    }
    ip += t;
    op += t;
    return true;
}

}  // namespace

bool lzo1x_decode_exact(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len)
{
    // The smallest block is the end marker alone: 3 bytes.
    if (in_len < 3)
        return false;
    const uint8_t* ip = in;
    const uint8_t* const ip_end = in + in_len;
    uint8_t* op = out;
    uint8_t* const op_end = out + out_len;

    size_t state = 0;
    size_t inst = *ip++;
    if (inst > 17) {
        const size_t t = inst - 17;
        if (!copy_literals(ip, ip_end, op, op_end, t))
            return false;
        state = t < 4 ? t : 4;
        inst = *ip++;
    }

    // On each turn `inst` is the instruction's first byte and at least two
    // more bytes follow it: the least the end marker takes, which
    // copy_literals and the check after each match make sure of.
    for (;;) {
        size_t len;
        size_t dist;
        size_t next_state;
        if (inst >= 64) {
            dist = 1 + ((inst >> 2) & 7) + (size_t(*ip++) << 3);
            len = (inst >> 5) + 1;
            next_state = inst & 3;
        } else if (inst >= 32) {
            size_t v;
            if (!length_and_distance(ip, ip_end, inst, 31, len, v))
                return false;
            dist = 1 + (v >> 2);
            next_state = v & 3;
        } else if (inst >= 16) {
            size_t v;
            if (!length_and_distance(ip, ip_end, inst, 7, len, v))
                return false;
            dist = ((inst & 8) << 11) + (v >> 2);
            if (dist == 0)
                return ip == ip_end && op == op_end;
            dist += FAR_BASE;
            next_state = v & 3;
        } else if (state == 0) {
            size_t t = inst + 3;
            if (inst == 0 && !long_length(ip, ip_end, 18, t))
                return false;
            if (!copy_literals(ip, ip_end, op, op_end, t))
                return false;
            state = 4;
            inst = *ip++;
            continue;
        } else {
            dist = 1 + (inst >> 2) + (size_t(*ip++) << 2);
            len = 2;
            if (state == 4) {
                dist += AFTER_RUN_BASE - 1;
                len = 3;
            }
            next_state = inst & 3;
        }

        if (dist > size_t(op - out))
            return false;
        const uint8_t* m = op - dist;
        if (size_t(op_end - op) >= len + WORD_SLACK) {
            uint8_t* const e = op + len;
            if (dist >= 8 && len <= 8) {
                copy8(op, m);
            } else if (dist >= 16) {
                copy_words<16>(op, m, e);
            } else if (dist >= 8) {
                copy_words<8>(op, m, e);
            } else {
                for (int k = 0; k < 8; ++k)
                    op[k] = m[k];
                if (len > 8)
                    copy_words<8>(op + 8, op + 8 - PERIOD_STEP[dist], e);
            }
            op = e;
        } else {
            // Near the end of the output: exact copies, in pieces no longer
            // than the distance so that each piece's source is written.
            if (size_t(op_end - op) < len)
                return false;
            size_t left = len;
            while (left != 0) {
                const size_t piece = left < dist ? left : dist;
                std::memcpy(op, m, piece);
                op += piece;
                m += piece;
                left -= piece;
            }
        }

        // 0 to 3 literals, then the next instruction with two bytes after it.
        state = next_state;
        if (size_t(ip_end - ip) < state + 3)
            return false;
        // Four bytes where both buffers have them, the ones past the
        // literals to be overwritten: no branch on how many there are.
        if (size_t(op_end - op) >= 4 && size_t(ip_end - ip) >= 4) {
            std::memcpy(op, ip, 4);
        } else if (size_t(op_end - op) < state) {
            return false;
        } else if (state != 0) {
            std::memcpy(op, ip, state);
        }
        op += state;
        ip += state;
        inst = *ip++;
    }
}

}  // namespace db0
