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

// Where decoding stands between two instructions: the next one's first
// byte, where it writes, and how many literals the one before it ended
// with (0, 1 to 3, or 4 after a run).
struct Cursor {
    const uint8_t* ip;
    uint8_t* op;
    size_t state;
};

enum class Stop {
    bounds,  // the instruction at the cursor needs bytes past ip_end or room past op_end
    bad,     // a match from before the first byte written
    end,     // the end marker; the cursor is past it
};

// The block's first instruction, when it is a run of 1 to 238 literals (a
// first byte above 17); nothing to do for any other. False, with the
// cursor as it was, when the run and the 3 bytes after it don't fit.
inline bool decode_first(Cursor& c, const uint8_t* ip_end, uint8_t* op_end)
{
    const size_t inst = *c.ip;
    if (inst <= 17)
        return true;
    const uint8_t* ip = c.ip + 1;
    uint8_t* op = c.op;
    const size_t t = inst - 17;
    if (!copy_literals(ip, ip_end, op, op_end, t))
        return false;
    c = {ip, op, t < 4 ? t : 4};
    return true;
}

// Decodes instructions from `c` on, in [c.ip, ip_end) and [c.op, op_end),
// with `out` the first byte a match may copy from, until the end marker, a
// bad match, or an instruction that does not fit: then the cursor is left
// at that instruction, which has written nothing that counts. At least 3
// bytes must follow c.ip: the least an instruction and the end marker take,
// which every instruction makes sure of for the next one.
inline Stop decode_instructions(Cursor& c, const uint8_t* const ip_end, uint8_t* const op_end,
                                const uint8_t* const out)
{
    const uint8_t* ip = c.ip;
    uint8_t* op = c.op;
    size_t state = c.state;
    // Every check comes before the instruction writes a byte that counts,
    // so that one that fails leaves `op` and `state` as they were.
    const uint8_t* at;
    for (;;) {
        at = ip;
        const size_t inst = *ip++;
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
                goto bounds;
            dist = 1 + (v >> 2);
            next_state = v & 3;
        } else if (inst >= 16) {
            size_t v;
            if (!length_and_distance(ip, ip_end, inst, 7, len, v))
                goto bounds;
            dist = ((inst & 8) << 11) + (v >> 2);
            if (dist == 0) {
                c = {ip, op, state};
                return Stop::end;
            }
            dist += FAR_BASE;
            next_state = v & 3;
        } else if (state == 0) {
            size_t t = inst + 3;
            if (inst == 0 && !long_length(ip, ip_end, 18, t))
                goto bounds;
            if (!copy_literals(ip, ip_end, op, op_end, t))
                goto bounds;
            state = 4;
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

        if (dist > size_t(op - out)) {
            c = {at, op, state};
            return Stop::bad;
        }
        // The match's 0 to 3 literals, then the next instruction with two
        // bytes after it.
        if (size_t(ip_end - ip) < next_state + 3)
            goto bounds;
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
            if (size_t(op_end - op) < len + next_state)
                goto bounds;
            size_t left = len;
            while (left != 0) {
                const size_t piece = left < dist ? left : dist;
                std::memcpy(op, m, piece);
                op += piece;
                m += piece;
                left -= piece;
            }
        }

        state = next_state;
        // Four bytes where both buffers have them, the ones past the
        // literals to be overwritten: no branch on how many there are.
        if (size_t(op_end - op) >= 4 && size_t(ip_end - ip) >= 4)
            std::memcpy(op, ip, 4);
        else if (state != 0)
            std::memcpy(op, ip, state);
        op += state;
        ip += state;
    }
bounds:
    c = {at, op, state};
    return Stop::bounds;
}

}  // namespace

bool lzo1x_decode_exact(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len)
{
    // The smallest block is the end marker alone: 3 bytes.
    if (in_len < 3)
        return false;
    const uint8_t* const ip_end = in + in_len;
    uint8_t* const op_end = out + out_len;
    Cursor c{in, out, 0};
    if (!decode_first(c, ip_end, op_end))
        return false;
    return decode_instructions(c, ip_end, op_end, out) == Stop::end && c.ip == ip_end && c.op == op_end;
}

// The stream runs the same two functions over the part of the block that
// is in the input buffer and the room left in the window. When an
// instruction does not fit it stops there, and run() reads on, or hands on
// what the window holds and slides it, and decodes the instruction again;
// one that can't fit at all (a run of literals or a match longer than the
// room, a length of more zero bytes than the buffer holds) is decoded by
// instruction_in_pieces(), a byte at a time where it must. Either way each
// instruction is checked against the ends of the block and of the output,
// exactly as lzo1x_decode_exact checks it, before it writes a byte.

Lzo1xStream::Lzo1xStream(uint64_t in_len, uint64_t out_len, std::span<uint8_t> window, std::span<uint8_t> input,
                         const Lzo1xStreamOptions& options)
    : in_len_(in_len), out_len_(out_len), window_(window.data()), window_size_(window.size()),
      input_(input.data()), input_size_(input.size()), options_(options), ip_(input.data()),
      ip_end_(input.data()), op_(window.data()), flushed_(window.data())
{
    const bool fits = window_size_ >= out_len || window_size_ >= LZO1X_STREAM_MIN_WINDOW;
    if (in_len < 3 || !fits || input_size_ < LZO1X_STREAM_MIN_INPUT || options.slide_step == 0 ||
        options.slide_step > 4096)
        decline();
}

uint8_t* Lzo1xStream::op_limit() const
{
    const uint64_t to_end = out_len_ - base_;
    return window_ + (to_end < window_size_ ? size_t(to_end) : window_size_);
}

void Lzo1xStream::hand_on(const Sink& sink)
{
    if (op_ != flushed_)
        sink(flushed_, size_t(op_ - flushed_));
    flushed_ = op_;
}

void Lzo1xStream::finish()
{
    if (in_position() == in_len_ && out_left() == 0)
        status_ = Status::accepted;
    else
        decline();
}

bool Lzo1xStream::refill(const Source& source)
{
    // The bytes from the instruction at ip_ on stay; more are read behind.
    const size_t carry = size_t(ip_end_ - ip_);
    const uint64_t unread = in_len_ - in_read_;
    if (unread == 0 || carry == input_size_)
        return false;
    if (ip_ != input_)
        std::memmove(input_, ip_, carry);
    ip_ = input_;
    ip_end_ = input_ + carry;
    const size_t room = input_size_ - carry;
    const size_t want = unread < room ? size_t(unread) : room;
    const size_t got = source(input_ + carry, want);
    if (got == 0 || got > want) {
        decline();
        return true;
    }
    ip_end_ += got;
    in_read_ += got;
    return true;
}

bool Lzo1xStream::slide(const Sink& sink)
{
    if (flat())
        return false;
    const size_t used = size_t(op_ - window_);
    if (used <= LZO1X_MAX_DISTANCE)
        return false;
    const size_t shift = (used - LZO1X_MAX_DISTANCE) / options_.slide_step * options_.slide_step;
    if (shift == 0)
        return false;
    hand_on(sink);
    std::memmove(window_, window_ + shift, used - shift);
    base_ += shift;
    op_ -= shift;
    flushed_ = op_;
    return true;
}

bool Lzo1xStream::make_way(const Source& source, const Sink& sink)
{
    // Most stops are at the end of what was read, some at the end of the
    // window: reading on when less than half a buffer is left costs
    // little, sliding when the window is full costs little, and either is
    // tried before giving up.
    const bool more_input = in_read_ != in_len_;
    if (more_input && size_t(ip_end_ - ip_) < input_size_ / 2 && refill(source))
        return true;
    if (slide(sink))
        return true;
    return more_input && refill(source);
}

bool Lzo1xStream::lookahead(const Source& source)
{
    // At least 3 bytes after ip_, as decode_instructions needs: the block
    // holds them, or an instruction would have failed its checks.
    while (size_t(ip_end_ - ip_) < 3 && status_ == Status::running)
        if (!refill(source))
            decline();
    return status_ == Status::running;
}

int Lzo1xStream::next_byte(const Source& source)
{
    if (ip_ == ip_end_ && (!refill(source) || status_ != Status::running))
        return -1;
    return *ip_++;
}

bool Lzo1xStream::long_length(const Source& source, size_t base, size_t& len)
{
    // As long_length() above, the zero bytes counted as they are read:
    // they need not be kept.
    uint64_t zeros = 0;
    for (;;) {
        while (ip_ != ip_end_ && *ip_ == 0) {
            ++ip_;
            ++zeros;
        }
        if (ip_ != ip_end_)
            break;
        if (!refill(source) || status_ != Status::running)
            return false;
    }
    len = base + size_t(zeros) * 255 + *ip_++;
    return true;
}

bool Lzo1xStream::go_on_copying(const Source& source, const Sink& sink, uint64_t budget)
{
    // A match repeats the bytes behind op_ with period `dist` as far back
    // as its own and the `dist` before it, so it may copy from any multiple
    // of the distance that far back and still in the window: pieces that
    // double in length, not one of `dist` bytes at a time.
    Copy& c = copy_;
    while (c.left != 0 && budget != 0) {
        if (!c.match && ip_ == ip_end_ && (!refill(source) || status_ != Status::running))
            return false;
        if (op_ == op_limit())
            slide(sink);
        uint64_t n = c.left < budget ? c.left : budget;
        const size_t room = size_t(op_limit() - op_);
        n = n < room ? n : room;
        const uint8_t* from = ip_;
        if (c.match) {
            const size_t behind = size_t(op_ - window_);
            const uint64_t reach = c.done + c.dist < behind ? c.done + c.dist : behind;
            const uint64_t back = reach / c.dist * c.dist;
            n = n < back ? n : back;
            from = op_ - back;
        } else {
            const size_t in_avail = size_t(ip_end_ - ip_);
            n = n < in_avail ? n : in_avail;
            ip_ += n;
        }
        std::memcpy(op_, from, size_t(n));
        op_ += n;
        c.done += n;
        c.left -= n;
        budget -= n;
    }
    if (c.left != 0)
        return true;
    // The copy is done: a match's 0 to 3 literals, then the next
    // instruction's first 3 bytes at hand.
    state_ = c.then_state;
    if (c.match)
        for (size_t k = 0; k < state_; ++k) {
            const int b = next_byte(source);
            if (b < 0)
                return false;
            if (op_ == op_limit())
                slide(sink);
            *op_++ = uint8_t(b);
        }
    copying_ = false;
    return lookahead(source);
}

void Lzo1xStream::instruction_in_pieces(const Source& source)
{
    // decode_first and decode_instructions for one instruction, with the
    // same checks in terms of the whole block and the whole output, all
    // made before it writes a byte; its copy is left to go_on_copying().
    const int first = next_byte(source);
    if (first < 0)
        return decline();
    const size_t inst = size_t(first);
    size_t len;
    size_t dist = 0;
    size_t next_state;
    bool match = true;
    if (first_ && inst > 17) {
        len = inst - 17;
        next_state = len < 4 ? len : 4;
        match = false;
    } else if (inst >= 16 && inst < 64) {
        const bool far = inst < 32;
        const size_t mask = far ? 7 : 31;
        len = inst & mask;
        if (len == 0 && !long_length(source, mask, len))
            return decline();
        const int lo = next_byte(source);
        const int hi = lo < 0 ? -1 : next_byte(source);
        if (hi < 0)
            return decline();
        const size_t v = size_t(lo) | size_t(hi) << 8;
        len += 2;
        next_state = v & 3;
        if (far) {
            dist = ((inst & 8) << 11) + (v >> 2);
            if (dist == 0)
                return finish();
            dist += FAR_BASE;
        } else {
            dist = 1 + (v >> 2);
        }
    } else if (inst < 16 && state_ == 0) {
        len = inst + 3;
        if (inst == 0 && !long_length(source, 18, len))
            return decline();
        next_state = 4;
        match = false;
    } else {
        // 64-255, or 0-15 after literals: one more byte, which the 3 bytes
        // at every instruction's start hold.
        const int next = next_byte(source);
        if (next < 0)
            return decline();
        if (inst >= 64) {
            dist = 1 + ((inst >> 2) & 7) + (size_t(next) << 3);
            len = (inst >> 5) + 1;
        } else {
            dist = 1 + (inst >> 2) + (size_t(next) << 2);
            len = 2;
            if (state_ == 4) {
                dist += AFTER_RUN_BASE - 1;
                len = 3;
            }
        }
        next_state = inst & 3;
    }
    first_ = false;
    // A run needs its literals and 3 bytes after them, a match the bytes
    // it copies from and its literals and 3 bytes after them.
    const uint64_t after = match ? next_state + 3 : uint64_t(len) + 3;
    const uint64_t room = match ? uint64_t(len) + next_state : len;
    if (dist > size_t(op_ - window_) || in_left() < after || out_left() < room)
        return decline();
    copy_ = {match, len, dist, 0, next_state};
    copying_ = true;
}

Lzo1xStream::Status Lzo1xStream::run(const Source& source, const Sink& sink, uint64_t until)
{
    if (!started_ && status_ == Status::running) {
        started_ = true;
        lookahead(source);
    }
    // A reader that waits for the bytes up to `until`, or for pieces of
    // hand_on_at_least, gets them as soon as they are written: the decoder
    // is given no more room than that, and goes on when it stops there; an
    // instruction that does not fit in that room is copied in pieces.
    while (status_ == Status::running && handed_on() < until) {
        const uint64_t written = base_ + uint64_t(op_ - window_);
        const uint64_t waiting = uint64_t(op_ - flushed_);
        const uint64_t to_piece =
            options_.hand_on_at_least > waiting ? options_.hand_on_at_least - waiting : 1;
        const uint64_t to_until = until > written ? until - written : 1;
        const uint64_t wanted = to_piece < to_until ? to_piece : to_until;
        if (copying_) {
            if (!go_on_copying(source, sink, wanted))
                decline();
        } else {
            Cursor c{ip_, op_, state_};
            uint8_t* op_end = op_limit();
            const bool short_room = wanted < uint64_t(op_end - op_);
            if (short_room)
                op_end = op_ + size_t(wanted);
            Stop stop = Stop::bounds;
            if (!first_ || decode_first(c, ip_end_, op_end)) {
                first_ = false;
                stop = decode_instructions(c, ip_end_, op_end, window_);
            }
            const bool moved = c.op != op_;
            ip_ = c.ip;
            op_ = c.op;
            state_ = c.state;
            if (stop == Stop::bad) {
                decline();
            } else if (stop == Stop::end) {
                finish();
            } else if (short_room) {
                if (!moved)
                    instruction_in_pieces(source);
            } else if (!make_way(source, sink) && status_ == Status::running) {
                // Neither more input nor more room: with the whole rest of
                // the block and of the output at hand, the instruction failed
                // as it would in lzo1x_decode_exact; else it is too long to
                // fit.
                if (in_read_ == in_len_ && out_len_ - base_ <= window_size_)
                    decline();
                else
                    instruction_in_pieces(source);
            }
        }
        if (status_ == Status::accepted ||
            (status_ == Status::running && (uint64_t(op_ - flushed_) >= options_.hand_on_at_least ||
                                            base_ + uint64_t(op_ - window_) >= until)))
            hand_on(sink);
    }
    return status_;
}

}  // namespace db0
