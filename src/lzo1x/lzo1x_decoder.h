// A fast decoder for sound LZO1X blocks, over a whole block in memory or as
// a stream.
//
// An LZO1X block is a run of instructions, each a copy of earlier output (a
// match) followed by 0 to 3 literal bytes, or a run of literals; it ends
// with a marker, a far match of distance 0, that is the block's last
// instruction. liblzo2's checked decoder (lzo1x_decompress_safe) tests every
// step of every instruction; this one decodes a sound block about twice as
// fast, copying in 8- and 16-byte words wherever the room for such a copy,
// checked once per instruction, allows it, and exactly near the ends of the
// buffers.
//
// It answers one question: is this block sound, and does it expand to
// exactly this many bytes? A damaged block has no answer here: how much of
// it is written, and what error it gets, is the library's to say, so a
// caller that gets false decodes the block again with liblzo2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace db0 {

// Expands the LZO1X block in[0, in_len) into out[0, out_len).
//
// Returns true when the block expands to exactly out_len bytes and its end
// marker ends at in[in_len - 1]: every instruction reads bytes of the block
// only and copies bytes of its own output only. out then holds the same
// bytes that lzo1x_decompress_safe gives this block when it returns LZO_E_OK
// with out_len bytes written, and for exactly those blocks it returns true.
//
// Returns false for every other block (damaged, cut short, longer or
// shorter than out_len, bytes after the end marker); out's bytes are then
// unspecified.
//
// Whatever the input, it never reads outside in[0, in_len), never writes
// outside out[0, out_len), and never reads out[] bytes it has not written.
// The two buffers must not overlap. Either pointer may be null when its
// length is 0. Safe from any thread; it keeps no state.
bool lzo1x_decode_exact(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len);

// The farthest back a match reaches: a far match's largest distance,
// 16384 + 16384 + 16383. A window that keeps this many bytes behind the
// output serves every match.
inline constexpr size_t LZO1X_MAX_DISTANCE = 49151;

// The smallest window and input buffer a stream takes.
inline constexpr size_t LZO1X_STREAM_MIN_WINDOW = size_t(64) << 10;
inline constexpr size_t LZO1X_STREAM_MIN_INPUT = 64;

struct Lzo1xStreamOptions {
    // The window slides by multiples of this many bytes (1 to 4096). With
    // 4096 and a window that starts on a page boundary, every byte sits at
    // the same place in its page as in the output, so that writing a piece
    // to a file copies whole pages.
    size_t slide_step = 4096;
    // Expanded bytes are handed on when the window slides, at the end, and
    // as soon as this many wait: the decoder is then given no more room
    // than that at a time (a long instruction goes in pieces of it), so
    // that whoever waits for them gets them at once.
    size_t hand_on_at_least = SIZE_MAX;
};

// lzo1x_decode_exact for a block that is read in pieces and expanded
// through a window of fixed size, so that neither is ever held whole.
//
// The stream reads the block into `input` as it goes, from `source`, and
// writes the output into `window`, handing it to `sink` in order, each byte
// once; when the window is full it hands on what is waiting and slides,
// keeping the last LZO1X_MAX_DISTANCE bytes (and less than slide_step
// more) for the matches to come. A window of at least out_len bytes holds
// the whole output instead, at window[0, out_len), and never slides.
//
// It accepts exactly the blocks that lzo1x_decode_exact accepts for the
// same in_len and out_len, and then has handed on the same bytes. When it
// declines, it has handed on a prefix of what lzo1x_decompress_safe writes
// for the block with out_len bytes of room (only whole instructions, all of
// whose checks have passed), or less when `source` failed; the caller then
// expands the block again. It keeps the bounds of lzo1x_decode_exact: it
// never reads or writes outside its two buffers, never reads a byte of the
// window it has not written, and never asks `source` for bytes past in_len.
//
// The buffers are the caller's and must outlive the stream. A window that
// is shorter than out_len and than LZO1X_STREAM_MIN_WINDOW, an input buffer
// shorter than LZO1X_STREAM_MIN_INPUT, or a slide_step outside 1 to 4096
// give a stream that declines at once.
class Lzo1xStream {
public:
    // Writes the block's next bytes, 1 to `room` of them, at `dst` and
    // returns how many; 0 when they can't be had (the stream declines).
    using Source = std::function<size_t(uint8_t* dst, size_t room)>;
    // Takes the next `len` expanded bytes (never 0), which stay valid only
    // for the call.
    using Sink = std::function<void(const uint8_t* data, size_t len)>;

    enum class Status { running, accepted, declined };

    Lzo1xStream(uint64_t in_len, uint64_t out_len, std::span<uint8_t> window, std::span<uint8_t> input,
                const Lzo1xStreamOptions& options = {});
    Lzo1xStream(const Lzo1xStream&) = delete;
    Lzo1xStream& operator=(const Lzo1xStream&) = delete;

    // Expands on until at least `until` bytes have been handed on, or to
    // the end; as for hand_on_at_least, the bytes up to `until` are handed
    // on as soon as they are written. May be called again to go on from
    // where it stopped, with the same source and sink; once the status is
    // no longer `running`, does nothing.
    Status run(const Source& source, const Sink& sink, uint64_t until = UINT64_MAX);

    Status status() const { return status_; }
    // The bytes handed on so far.
    uint64_t handed_on() const { return base_ + uint64_t(flushed_ - window_); }

private:
    bool flat() const { return window_size_ >= out_len_; }
    uint8_t* op_limit() const;
    uint64_t in_position() const { return in_read_ - uint64_t(ip_end_ - ip_); }
    uint64_t in_left() const { return in_len_ - in_position(); }
    uint64_t out_left() const { return out_len_ - base_ - uint64_t(op_ - window_); }

    void decline() { status_ = Status::declined; }
    void finish();
    void hand_on(const Sink& sink);
    bool refill(const Source& source);
    bool slide(const Sink& sink);
    bool make_way(const Source& source, const Sink& sink);
    bool lookahead(const Source& source);
    int next_byte(const Source& source);
    bool long_length(const Source& source, size_t base, size_t& len);
    void instruction_in_pieces(const Source& source);
    bool go_on_copying(const Source& source, const Sink& sink, uint64_t budget);

    // An instruction too long for the room or the input at hand, checked
    // and under way: `left` more bytes to copy, from the input or from
    // `dist` back, then `then_state` literals (of a match) or none.
    struct Copy {
        bool match = false;
        uint64_t left = 0;
        size_t dist = 0;
        uint64_t done = 0;
        size_t then_state = 0;
    };

    const uint64_t in_len_;
    const uint64_t out_len_;
    uint8_t* const window_;
    const size_t window_size_;
    uint8_t* const input_;
    const size_t input_size_;
    const Lzo1xStreamOptions options_;

    Status status_ = Status::running;
    bool started_ = false;
    bool first_ = true;         // at the block's first instruction
    const uint8_t* ip_;         // the next instruction
    const uint8_t* ip_end_;     // the end of the bytes read into input_
    uint64_t in_read_ = 0;      // bytes of the block read so far
    uint8_t* op_;               // where the next instruction writes
    uint8_t* flushed_;          // window_[.., flushed_) has been handed on
    uint64_t base_ = 0;         // the output offset of window_[0]
    size_t state_ = 0;          // literals after the last instruction
    bool copying_ = false;      // copy_ is under way
    Copy copy_;
};

}  // namespace db0
