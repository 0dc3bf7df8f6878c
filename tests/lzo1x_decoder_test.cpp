// The fast LZO1X decoder: it accepts exactly the blocks that liblzo2's
// checked decoder expands without error to exactly the room given, with the
// same bytes, and declines everything else without touching a byte outside
// its buffers. expand_lzo1x, which puts it in front of the library, gives
// the library's verdict for every block. The stream accepts what the fast
// decoder accepts, with the same bytes, however the block is cut into
// pieces and whatever window it goes through, and hands on no more of a
// damaged block than the library writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lzo1x/lzo1x.h"
#include "lzo1x/lzo1x_decoder.h"
#include "support/test_bytes.h"

namespace db0 {
namespace {

using Bytes = std::vector<uint8_t>;
using test::bytes;
using test::compressible;
using test::noise;

struct Library {
    // The library's verdict alone does not settle soundness. It can be ok with fewer bytes than
    // the room given, so callers also compare the size of `out` with the room.
    LzoResult rc;
    Bytes out;  // what it wrote
};

// `len` goes in as the room and comes back as the number of bytes written. `out` is cut to that
// even when `rc` is an error, so a failed expansion still yields the bytes that came before the
// error. The stream's tests need that prefix.
Library library_expand(const Bytes& block, size_t room)
{
    Bytes out(room);
    size_t len = room;
    const LzoResult rc = expand_lzo1x_library(block.data(), block.size(), out.data(), &len);
    out.resize(len);
    return {rc, out};
}

// The guard zone lies behind buffers whose usable length is passed without it. Any byte there that
// no longer holds GUARD_BYTE was written past the end.
constexpr size_t GUARD = 64;
constexpr uint8_t GUARD_BYTE = 0xA5;

// Runs the fast decoder with `room` bytes of output, in buffers of exactly
// their sizes (so that ASan sees any access past them) and a guard zone
// behind a second copy of the output (so that a release build sees writes
// past the room too). Returns its verdict; `out` gets the bytes on success.
bool fast_expand(const Bytes& block, size_t room, Bytes* out = nullptr)
{
    // A copy is allocated for its own size, while a block grown with push_back may own spare
    // capacity in which a read past the end would go unseen. The copy is also compared with
    // `block` afterwards to show that the decoder left its input alone.
    const Bytes in_copy = block;
    Bytes exact(room);
    const bool ok = lzo1x_decode_exact(in_copy.data(), in_copy.size(), exact.data(), room);
    Bytes guarded(room + GUARD, GUARD_BYTE);
    // The decoder is told `room`, not the larger size of `guarded`, so the guard bytes are out of
    // bounds for it.
    const bool again = lzo1x_decode_exact(in_copy.data(), in_copy.size(), guarded.data(), room);
    EXPECT_EQ(ok, again);
    // Only the first damaged guard byte is reported, as one overrun would otherwise give up to 64
    // failures. This function returns a value, so it can use EXPECT and ADD_FAILURE but not the
    // ASSERT macros, which need a void function.
    for (size_t i = room; i < guarded.size(); ++i)
        if (guarded[i] != GUARD_BYTE) {
            ADD_FAILURE() << "wrote past the room of " << room << " bytes, at " << i;
            break;
        }
    EXPECT_EQ(in_copy, block) << "changed its input";
    // On a refusal `*out` stays as the caller left it, since the decoder may have written part of
    // the output before it declined.
    if (ok && out != nullptr)
        *out = exact;
    return ok;
}

// The verdicts of the two decoders agree, and so do the bytes on success.
void expect_same_verdict(const Bytes& block, size_t room, const std::string& what)
{
    const Library lib = library_expand(block, room);
    Bytes out;
    const bool fast = fast_expand(block, room, &out);
    // The fast decoder has no result for "ok, but shorter", so a block that the library expands to
    // less than `room` counts as unsound here.
    const bool sound = lib.rc == LzoResult::ok && lib.out.size() == room;
    // A failing ASSERT leaves only this helper, not the test that called it, so a loop over many
    // blocks goes on to the next one.
    ASSERT_EQ(fast, sound) << what << " (library: error " << int(lib.rc) << ", " << lib.out.size() << " of " << room
                           << " bytes)";
    if (fast) {
        ASSERT_EQ(out, lib.out) << what;
    }
}

// Repeats `piece` until at least `n` bytes are there, then cuts the last copy short: "ab" with n =
// 5 gives "ababa". `piece` must not be empty unless `n` is 0, or the loop would never end.
Bytes repeat(const Bytes& piece, size_t n)
{
    Bytes v;
    while (v.size() < n)
        v.insert(v.end(), piece.begin(), piece.end());
    v.resize(n);
    return v;
}

struct Sample {
    std::string name;
    Bytes data;
};

// The inputs are chosen by the instructions they call for. Noise has next to nothing to match and
// so becomes literals, repeated noise can only be matched at its period, and zeros give long
// matches at distance 1. A far match reaches back more than 16,384 bytes, and from 32,768 on its
// distance needs one more bit, held in the instruction byte, hence the periods of 20,000 and
// 40,000.
std::vector<Sample> samples()
{
    std::vector<Sample> s = {
        {"nothing", {}},
        {"one byte", bytes("x")},
        {"table text", compressible(100000)},
        {"noise: long literal runs", noise(70000)},
        {"zeros: distance 1, long lengths", Bytes(100000, 0)},
        {"noise twice, 20,000 bytes apart: far matches", repeat(noise(20000, 3), 40000)},
        {"noise 40,000 bytes apart: far matches from 32,768 on", repeat(noise(40000, 4), 80000)},
        {"text, noise and zeros in turn", [] {
             // The 19,000 bytes change character at 5,000, 8,000 and 12,000, so one block has to
             // switch between short matches, long literal runs and long matches.
             Bytes v = compressible(5000);
             const Bytes n = noise(3000, 9);
             v.insert(v.end(), n.begin(), n.end());
             v.insert(v.end(), 4000, 0);
             const Bytes t = compressible(7000);
             v.insert(v.end(), t.begin(), t.end());
             return v;
         }()},
    };
    // Periods below 8 make matches that overlap the bytes they write.
    for (size_t period = 2; period < 8; ++period)
        s.push_back({"period " + std::to_string(period), repeat(noise(period, uint32_t(period)), 5000)});
    return s;
}

TEST(Lzo1xDecoder, ExpandsWhatTheCompressorsWrite)
{
    // The expected bytes are the original data, not the library's output, so this round trip does
    // not depend on the library's decoder being right.
    for (const Sample& s : samples())
        for (CompressionLevel level : {CompressionLevel::fast, CompressionLevel::best}) {
            const Bytes block = lzo1x_compress(s.data, level);
            Bytes out;
            EXPECT_TRUE(fast_expand(block, s.data.size(), &out)) << s.name;
            EXPECT_EQ(out, s.data) << s.name;
        }
}

TEST(Lzo1xDecoder, ExpandsShortBlocksOfEveryLength)
{
    // Short blocks keep every copy near the ends of both buffers, where
    // wide copies would overrun them.
    for (size_t n = 0; n <= 200; ++n)
        for (const Bytes& data : {compressible(n), noise(n, uint32_t(n)), repeat(bytes("ab"), n)}) {
            Bytes out;
            EXPECT_TRUE(fast_expand(lzo1x_compress(data), n, &out)) << n << " bytes";
            EXPECT_EQ(out, data) << n << " bytes";
        }
}

TEST(Lzo1xDecoder, DeclinesAnotherLengthCutsAndTrailingBytes)
{
    for (const Sample& s : samples()) {
        const Bytes block = lzo1x_compress(s.data);
        const size_t n = s.data.size();
        EXPECT_FALSE(fast_expand(block, n + 1)) << s.name << ": room one more";
        // With n = 0, `n - 1` would wrap round to SIZE_MAX and the output buffer could not be
        // allocated.
        if (n != 0) {
            EXPECT_FALSE(fast_expand(block, n - 1)) << s.name << ": room one less";
        }
        Bytes trailing = block;
        trailing.push_back(0);
        EXPECT_FALSE(fast_expand(trailing, n)) << s.name << ": a byte after the end marker";
        // Tries every cut up to 64 bytes and then steps that grow with the offset, about 1/64 of
        // it, to keep large blocks quick. The loop stops short of the full size, so every piece
        // lacks at least the last byte of the end marker.
        for (size_t cut = 0; cut < block.size(); cut += 1 + cut / 64)
            EXPECT_FALSE(fast_expand(Bytes(block.begin(), block.begin() + long(cut)), n))
                << s.name << ": cut to " << cut << " bytes";
    }
}

TEST(Lzo1xDecoder, AgreesWithTheLibraryOnEveryChangedByte)
{
    // These blocks are small enough to change every byte in turn. The three inputs give ordinary
    // text matches, overlapping matches at a period of 5, and one long run of zeros.
    for (const Bytes& data : {compressible(3000), repeat(noise(5, 2), 2000), Bytes(600, 0)}) {
        const Bytes block = lzo1x_compress(data, CompressionLevel::best);
        for (size_t i = 0; i < block.size(); ++i)
            for (uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
                // A changed block need not be damaged: a flipped literal byte expands without
                // error to other text. The test therefore asks for agreement with the library and
                // not for a refusal.
                Bytes changed = block;
                changed[i] ^= flip;
                expect_same_verdict(changed, data.size(), "byte " + std::to_string(i) + " ^ " + std::to_string(flip));
                // The larger room lets a changed length write a few bytes more than the original
                // before the output is full, which reaches other limit checks than the exact room
                // does.
                expect_same_verdict(changed, data.size() + 7, "the same with room left over");
            }
    }
}

// Hand-made blocks for instructions and limits that the compressors rarely
// write, or never.
struct Handmade {
    std::string name;
    Bytes block;
    size_t room;
    // True only if the block expands without error and fills `room` exactly. A valid block with
    // room left over is listed as false.
    bool sound;
};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes v;
    for (const Bytes& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The end marker has the form of a far match: 0x11 gives the length, and a distance field of 0
// gives the distance 16,384, which marks the end. The two lowest bits of the second byte are not
// part of the distance, so {0x11, 0x03, 0x00} ends a block too.
const Bytes END = {0x11, 0x00, 0x00};

// In a block's first byte, a value above 17 means that many literals less 17: 0x12 is one, 0x16 is
// five, 0x21 is sixteen. A first byte below 16 is an ordinary literal run of its value plus 3, so
// 0x01 is four and 0x00 starts a long length.
std::vector<Handmade> handmade()
{
    const Bytes abcde = bytes("abcde");
    // A literal run of 20,000 bytes: a long length of 18 + 78 * 255 + 92.
    Bytes long_run = {0x00};
    // Each zero byte adds 255 to the length and the first nonzero byte ends it: 18 + 19,890 + 92 =
    // 20,000.
    long_run.insert(long_run.end(), 78, 0x00);
    long_run.push_back(92);
    // FarMatchCopiesTheRightBytes makes the same noise again to work out its expected bytes, so
    // length and seed must stay the same in both places.
    const Bytes run_bytes = noise(20000, 7);
    long_run.insert(long_run.end(), run_bytes.begin(), run_bytes.end());
    // After five literals, {0x50, 0x00} copies 3 bytes from 5 back, the first byte written, and
    // {0x54, 0x00} would start at 6 back. {0x00, 0x00} means 3 bytes from 2,049 back after a run,
    // but 2 bytes from 1 back after a single literal. {0x20, 0x00, 0x05} is a length of 31 + 255 +
    // 5 + 2 = 293. {0x11, 0x04, 0x00} copies 3 bytes from 16,384 + 1 back, and {0x11, 0xFC, 0xFF}
    // would need 32,767 bytes when only 20,000 are written. The 0x03 after 'a' announces three
    // literals, of which one is there.
    return {
        {"the end marker alone", END, 0, true},
        {"the end marker, with room left over", END, 1, false},
        {"the end marker with its low bits set", {0x11, 0x03, 0x00}, 0, true},
        {"a byte after the end marker", {0x11, 0x00, 0x00, 0x00}, 0, false},
        {"two bytes", {0x11, 0x00}, 0, false},
        {"nothing", {}, 0, false},
        {"one literal first, then a 2-byte match", concat({{0x12, 'a', 0x00, 0x00}, END}), 3, true},
        {"four literals as a run", concat({{0x01, 'w', 'x', 'y', 'z'}, END}), 4, true},
        {"a long run of literals", concat({long_run, END}), 20000, true},
        {"a long run cut inside its zero bytes", Bytes(long_run.begin(), long_run.begin() + 40), 20000, false},
        {"a match of long length at distance 1",
         concat({{0x12, 'z', 0x20, 0x00, 0x05, 0x00, 0x00}, END}), 1 + 31 + 255 + 5 + 2, true},
        {"a match from the first byte written", concat({{0x16}, abcde, {0x50, 0x00}, END}), 8, true},
        {"a match from one byte before the first", concat({{0x16}, abcde, {0x54, 0x00}, END}), 8, false},
        {"a 3-byte match after a run, from before the first byte", concat({{0x16}, abcde, {0x00, 0x00}, END}), 8,
         false},
        {"a far match", concat({long_run, {0x11, 0x04, 0x00}, END}), 20003, true},
        {"a far match from before the first byte", concat({long_run, {0x11, 0xFC, 0xFF}, END}), 20003, false},
        {"a match's literals running past the block", {0x12, 'a', 0x03, 0x00, 'b'}, 6, false},
        // 16 literals, a 17-byte match from 16 back, 9 literals: the match
        // ends closer to the end of the output than a word copy may write.
        {"a match that ends 9 bytes before the end",
         concat({{0x21}, noise(16, 5), {0x2F, 0x3C, 0x00, 0x06}, noise(9, 6), END}), 42, true},
    };
}

TEST(Lzo1xDecoder, HandmadeBlocks)
{
    for (const Handmade& h : handmade()) {
        const Library lib = library_expand(h.block, h.room);
        // Checks the table itself against the library first, so that a wrong `sound` entry shows
        // up apart from a wrong decoder.
        EXPECT_EQ(lib.rc == LzoResult::ok && lib.out.size() == h.room, h.sound) << h.name << ": the library's verdict";
        Bytes out;
        EXPECT_EQ(fast_expand(h.block, h.room, &out), h.sound) << h.name;
        if (h.sound) {
            EXPECT_EQ(out, lib.out) << h.name;
        }
    }
}

TEST(Lzo1xDecoder, FarMatchCopiesTheRightBytes)
{
    // The far match of the hand-made block copies 3 bytes from 16,385 back.
    const std::vector<Handmade> all = handmade();
    // The entry is found by its name, so renaming it in handmade() makes the next assertion fail.
    const auto far = std::find_if(all.begin(), all.end(), [](const Handmade& c) { return c.name == "a far match"; });
    ASSERT_NE(far, all.end());
    const Handmade& h = *far;
    Bytes out;
    ASSERT_TRUE(fast_expand(h.block, h.room, &out));
    const Bytes run_bytes = noise(20000, 7);
    // The last 3 bytes must equal those at 20,000 - 16,385 = 3,615 of the run. They are worked out
    // from the noise and not taken from the library.
    EXPECT_EQ(Bytes(out.begin() + 20000, out.end()),
              Bytes(run_bytes.begin() + 20000 - 16385, run_bytes.begin() + 20000 - 16385 + 3));
}

TEST(ExpandLzo1x, GivesTheLibrarysResultForEveryBlock)
{
    const Bytes data = compressible(5000);
    const Bytes block = lzo1x_compress(data);
    Bytes changed = block;
    changed[block.size() / 2] ^= 0x55;
    struct Case {
        std::string name;
        Bytes block;
        size_t room;
    };
    const std::vector<Case> cases = {
        {"sound", block, data.size()},
        {"room left over", block, data.size() + 100},
        {"too little room", block, data.size() / 2},
        {"cut short", Bytes(block.begin(), block.begin() + long(block.size() / 3)), data.size()},
        {"cut short, padded with zeros", [&] {
             Bytes v(block.begin(), block.begin() + long(block.size() / 3));
             v.resize(block.size() * 4, 0);
             return v;
         }(), data.size()},
        {"a byte changed", changed, data.size()},
        {"a byte after the end marker", concat({block, {0}}), data.size()},
    };
    for (const Case& c : cases) {
        const Library lib = library_expand(c.block, c.room);
        // Bytes and length are compared for failing blocks as well. Whatever the fast decoder
        // wrote before it declined must not show in the result.
        Bytes out(c.room);
        size_t len = c.room;
        const LzoResult rc = expand_lzo1x(c.block.data(), c.block.size(), out.data(), &len);
        EXPECT_EQ(rc, lib.rc) << c.name;
        // This has to hold before the bytes are compared, since `len` is about to be used as the
        // size of `out`.
        ASSERT_EQ(len, lib.out.size()) << c.name;
        out.resize(len);
        EXPECT_EQ(out, lib.out) << c.name;
    }
}

// The stream's buffers and how its source cuts the block: `chunk` bytes per
// read at most, and the first read ending at `first_cut` when that is set.
struct StreamSetup {
    size_t window = LZO1X_STREAM_MIN_WINDOW;  // 0: exactly the output's length
    size_t input = 64 << 10;
    // SIZE_MAX sets no limit, because a read is also bounded by the room offered and by what is
    // left of the block.
    size_t chunk = SIZE_MAX;
    // With 0 the test `read < first_cut` is never true, so no read is cut short.
    size_t first_cut = 0;
    Lzo1xStreamOptions options;
};

// The block read `chunk` bytes at a time into the smallest input buffer.
StreamSetup in_small_pieces(size_t chunk)
{
    // The window stays at its default, the smallest allowed, so both buffers are under pressure at
    // once.
    StreamSetup s;
    s.input = LZO1X_STREAM_MIN_INPUT;
    s.chunk = chunk;
    return s;
}

// A window that holds the whole output, which never slides.
StreamSetup flat_window()
{
    StreamSetup s;
    s.window = 0;
    return s;
}

struct Streamed {
    Lzo1xStream::Status status;
    Bytes out;  // what was handed on
};

// Runs a whole block through one stream and gathers what the sink receives. The source and the
// sink check the stream's side of the bargain as they go: no request past the block's end, no
// empty hand-over, and a count in handed_on() that matches the bytes received.
Streamed stream_expand(const Bytes& block, size_t out_len, const StreamSetup& setup)
{
    const size_t window_size = setup.window == 0 ? out_len : setup.window;
    // Buffers of exactly their sizes for ASan, a guard behind the window
    // for a release build.
    Bytes window(window_size + GUARD, GUARD_BYTE);
    Bytes input(setup.input);
    size_t read = 0;
    const Lzo1xStream::Source source = [&](uint8_t* dst, size_t room) -> size_t {
        EXPECT_LE(read + room, block.size()) << "asked for bytes past the block";
        // At least one byte is returned as long as the block has some left, since a read of 0
        // tells the stream that its source failed.
        size_t n = std::min({room, setup.chunk, block.size() - read});
        // A small input buffer or chunk may need several reads to get to the cut, but one of them
        // ends exactly there. After that the cut has no effect.
        if (read < setup.first_cut)
            n = std::min(n, setup.first_cut - read);
        std::memcpy(dst, block.data() + read, n);
        read += n;
        return n;
    };
    Streamed s{Lzo1xStream::Status::running, {}};
    const Lzo1xStream::Sink sink = [&](const uint8_t* data, size_t len) {
        EXPECT_NE(len, 0u);
        s.out.insert(s.out.end(), data, data + len);
    };
    // The span leaves out the guard zone, so the stream knows only `window_size` bytes.
    Lzo1xStream stream(block.size(), out_len, std::span(window.data(), window_size), input, setup.options);
    s.status = stream.run(source, sink);
    EXPECT_EQ(stream.handed_on(), s.out.size());
    for (size_t i = window_size; i < window.size(); ++i)
        if (window[i] != GUARD_BYTE) {
            ADD_FAILURE() << "wrote past the window of " << window_size << " bytes, at " << i;
            break;
        }
    return s;
}

// The stream's verdict is the fast decoder's; on success the bytes are the
// same, and when it declines, what it handed on is a prefix of what the
// library writes with the same room.
void expect_stream_as_exact(const Bytes& block, size_t out_len, const StreamSetup& setup, const std::string& what)
{
    const Library lib = library_expand(block, out_len);
    const bool sound = lib.rc == LzoResult::ok && lib.out.size() == out_len;
    const Streamed s = stream_expand(block, out_len, setup);
    // A run without a limit must reach a verdict; `running` is only for a run that stopped at its
    // limit.
    ASSERT_NE(s.status, Lzo1xStream::Status::running) << what;
    ASSERT_EQ(s.status == Lzo1xStream::Status::accepted, sound) << what;
    if (sound) {
        ASSERT_EQ(s.out, lib.out) << what;
    } else {
        // The size is checked first because std::equal reads as many bytes from the library's
        // output as the stream handed on.
        ASSERT_LE(s.out.size(), lib.out.size()) << what << ": handed on more than the library writes";
        ASSERT_TRUE(std::equal(s.out.begin(), s.out.end(), lib.out.begin())) << what;
    }
}

std::vector<StreamSetup> stream_setups()
{
    // Combines 3 windows, 3 input buffers and 3 chunk sizes into 27 setups, and the two with a
    // slide step of 1 make 29. Window 0 stands for the flat window that never slides.
    std::vector<StreamSetup> v;
    for (size_t window : {size_t(0), LZO1X_STREAM_MIN_WINDOW, size_t(256) << 10})
        for (size_t input : {LZO1X_STREAM_MIN_INPUT, size_t(4099), size_t(64) << 10})
            for (size_t chunk : {size_t(1), size_t(7), SIZE_MAX}) {
                StreamSetup s;
                s.window = window;
                s.input = input;
                s.chunk = chunk;
                v.push_back(s);
            }
    // Slides by one byte keep exactly LZO1X_MAX_DISTANCE bytes.
    StreamSetup exact_keep;
    exact_keep.options.slide_step = 1;
    v.push_back(exact_keep);
    exact_keep.chunk = 5;
    exact_keep.input = LZO1X_STREAM_MIN_INPUT;
    v.push_back(exact_keep);
    return v;
}

// Leaves out `first_cut`, so a test that sets it has to name the cut in its own message.
std::string describe(const StreamSetup& s)
{
    return "window " + std::to_string(s.window) + ", input " + std::to_string(s.input) + ", chunk " +
           (s.chunk == SIZE_MAX ? std::string("any") : std::to_string(s.chunk)) + ", step " +
           std::to_string(s.options.slide_step);
}

// Outputs larger than the windows, with matches at the format's limits.
std::vector<Sample> stream_samples()
{
    // All the smaller samples are kept, so outputs that fit into a window and outputs that make it
    // slide go through the same tests.
    std::vector<Sample> v = samples();
    // The noise has no shorter repeat to offer, so a window that dropped even one byte too many
    // would lose the start of these matches.
    v.push_back({"noise of period 49,151: every match reaches back the farthest",
                 repeat(noise(LZO1X_MAX_DISTANCE, 11), 200000)});
    v.push_back({"table text, 300,000 bytes", compressible(300000)});
    v.push_back({"zeros, 400,000 bytes: matches longer than the window", Bytes(400000, 0)});
    v.push_back({"noise, 150,000 bytes: literal runs longer than the window", noise(150000, 12)});
    return v;
}

TEST(Lzo1xStream, AcceptsWhatTheCompressorsWriteThroughEveryWindow)
{
    for (const Sample& sample : stream_samples())
        for (CompressionLevel level : {CompressionLevel::fast, CompressionLevel::best}) {
            const Bytes block = lzo1x_compress(sample.data, level);
            for (const StreamSetup& setup : stream_setups()) {
                // A byte at a time only where it stays quick.
                if (setup.chunk == 1 && block.size() > 20000)
                    continue;
                const Streamed s = stream_expand(block, sample.data.size(), setup);
                ASSERT_EQ(s.status, Lzo1xStream::Status::accepted) << sample.name << ", " << describe(setup);
                ASSERT_EQ(s.out, sample.data) << sample.name << ", " << describe(setup);
            }
        }
}

TEST(Lzo1xStream, AcceptsSmallBlocksCutAtEveryOffset)
{
    const std::vector<Bytes> inputs = {compressible(2000), noise(700, 3), repeat(noise(3, 5), 900),
                                       repeat(bytes("ab"), 333)};
    for (const Bytes& data : inputs)
        for (CompressionLevel level : {CompressionLevel::fast, CompressionLevel::best}) {
            const Bytes block = lzo1x_compress(data, level);
            // The large input buffer leaves the cut as the only break in the block, while the
            // smallest one adds its own refills around it.
            for (size_t input : {LZO1X_STREAM_MIN_INPUT, size_t(64) << 10})
                for (size_t cut = 1; cut < block.size(); ++cut) {
                    StreamSetup setup;
                    setup.window = 0;
                    setup.input = input;
                    setup.first_cut = cut;
                    const Streamed s = stream_expand(block, data.size(), setup);
                    ASSERT_EQ(s.status, Lzo1xStream::Status::accepted) << "cut at " << cut << ", input " << input;
                    ASSERT_EQ(s.out, data) << "cut at " << cut;
                }
        }
}

TEST(Lzo1xStream, DeclinesWhatTheFastDecoderDeclines)
{
    const StreamSetup small = in_small_pieces(13);
    const StreamSetup flat = flat_window();
    for (const Sample& sample : stream_samples()) {
        const Bytes block = lzo1x_compress(sample.data);
        const size_t n = sample.data.size();
        for (const StreamSetup& setup : {small, flat}) {
            const std::string in = sample.name + ", " + describe(setup);
            // The flat window takes its size from the length asked for, so here it has one byte
            // more than the data fills.
            expect_stream_as_exact(block, n + 1, setup, in + ": room one more");
            if (n != 0)
                expect_stream_as_exact(block, n - 1, setup, in + ": room one less");
            expect_stream_as_exact(concat({block, {0}}), n, setup, in + ": a byte after the end marker");
            // The steps are coarser than in the fast decoder's test, 1/8 of the offset here and
            // 1/4 below, because each block is expanded by both the library and the stream, in two
            // setups.
            for (size_t cut = 0; cut < block.size(); cut += 1 + cut / 8)
                expect_stream_as_exact(Bytes(block.begin(), block.begin() + long(cut)), n, setup,
                                       in + ": cut to " + std::to_string(cut));
            for (size_t at = 0; at < block.size(); at += 1 + at / 4) {
                Bytes changed = block;
                // The changed block may still be sound, so the library's verdict decides what is
                // expected.
                changed[at] ^= 0x5A;
                expect_stream_as_exact(changed, n, setup, in + ": byte " + std::to_string(at) + " changed");
            }
        }
    }
}

TEST(Lzo1xStream, HandmadeBlocks)
{
    const StreamSetup tiny = in_small_pieces(3);
    const StreamSetup flat = flat_window();
    for (const Handmade& h : handmade())
        for (const StreamSetup& setup : {tiny, flat})
            expect_stream_as_exact(h.block, h.room, setup, h.name + ", " + describe(setup));
}

TEST(Lzo1xStream, GoesOnFromWhereItStopped)
{
    const Bytes data = compressible(500000);
    const Bytes block = lzo1x_compress(data);
    for (const size_t window : {size_t(LZO1X_STREAM_MIN_WINDOW), data.size()}) {
        Bytes win(window);
        Bytes input(4096);
        // `read` and `out` live outside the runs, as the stream does. Each later run has to carry
        // on from the same place in the block without asking for a byte again.
        size_t read = 0;
        Bytes out;
        const Lzo1xStream::Source source = [&](uint8_t* dst, size_t room) {
            const size_t n = std::min(room, block.size() - read);
            std::memcpy(dst, block.data() + read, n);
            read += n;
            return n;
        };
        const Lzo1xStream::Sink sink = [&](const uint8_t* p, size_t len) { out.insert(out.end(), p, p + len); };
        Lzo1xStreamOptions options;
        options.hand_on_at_least = 1000;
        Lzo1xStream stream(block.size(), data.size(), win, input, options);
        // Each run ends as soon as the bytes asked for are handed on.
        for (uint64_t until : {uint64_t(1), uint64_t(4096), uint64_t(100000), uint64_t(300000)}) {
            // `running` is required here although input and output remain: 300,000 plus the
            // 160,000 allowed below is still less than the 500,000 bytes of the data, so no
            // limited run may get to the end.
            ASSERT_EQ(stream.run(source, sink, until), Lzo1xStream::Status::running) << until;
            // An earlier run may already have handed on more than the next limit asks for. The
            // count only has to be at or above the limit, and less than 160,000 beyond it.
            EXPECT_GE(stream.handed_on(), until);
            EXPECT_LT(stream.handed_on(), until + 160000) << "ran on far past " << until;
        }
        EXPECT_EQ(stream.run(source, sink), Lzo1xStream::Status::accepted);
        // The bytes of all five runs are joined in `out`, so a gap or a repeat at any stop would
        // show here.
        EXPECT_EQ(out, data) << "window " << window;
    }
}

TEST(Lzo1xStream, DeclinesAtOnceWithoutItsBuffersOrInput)
{
    const Bytes data = compressible(100000);
    const Bytes block = lzo1x_compress(data);
    struct Case {
        std::string name;
        size_t window;
        size_t input;
        size_t step;
        size_t in_len;
    };
    // Each case breaks one requirement and keeps the others. A window below the least is wrong
    // only because it cannot hold the output either, as flat windows may be small. Two bytes are
    // fewer than the end marker alone takes.
    const std::vector<Case> cases = {
        {"a window below the least and below the output", LZO1X_STREAM_MIN_WINDOW - 1, 4096, 4096, block.size()},
        {"an input buffer below the least", LZO1X_STREAM_MIN_WINDOW, LZO1X_STREAM_MIN_INPUT - 1, 4096,
         block.size()},
        {"a slide step of 0", LZO1X_STREAM_MIN_WINDOW, 4096, 0, block.size()},
        {"a slide step above a page", LZO1X_STREAM_MIN_WINDOW, 4096, 4097, block.size()},
        {"a block of 2 bytes", LZO1X_STREAM_MIN_WINDOW, 4096, 4096, 2},
    };
    for (const Case& c : cases) {
        Bytes window(c.window);
        Bytes input(c.input);
        Lzo1xStreamOptions options;
        options.slide_step = c.step;
        Lzo1xStream stream(c.in_len, data.size(), window, input, options);
        // The source below returns 0, which makes a stream decline in any case. Only this flag
        // shows that the refusal came before the first read.
        bool asked = false;
        const auto status = stream.run(
            [&](uint8_t*, size_t) {
                asked = true;
                return size_t(0);
            },
            [](const uint8_t*, size_t) {});
        EXPECT_EQ(status, Lzo1xStream::Status::declined) << c.name;
        EXPECT_FALSE(asked) << c.name;
    }
    // A source that fails halfway.
    Bytes window(LZO1X_STREAM_MIN_WINDOW);
    // The smallest input buffer makes the stream ask many times, so the failure comes after it has
    // already decoded part of the block.
    Bytes input(LZO1X_STREAM_MIN_INPUT);
    size_t read = 0;
    Lzo1xStream stream(block.size(), data.size(), window, input);
    const auto status = stream.run(
        [&](uint8_t* dst, size_t room) {
            // The stream asks only for bytes that the block still has, so a return of 0 can only
            // mean failure and not the end of the input.
            if (read > block.size() / 2)
                return size_t(0);
            const size_t n = std::min(room, block.size() - read);
            std::memcpy(dst, block.data() + read, n);
            read += n;
            return n;
        },
        [](const uint8_t*, size_t) {});
    EXPECT_EQ(status, Lzo1xStream::Status::declined);
}

}  // namespace
}  // namespace db0
