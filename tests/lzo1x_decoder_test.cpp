// The fast LZO1X decoder: it accepts exactly the blocks that liblzo2's
// checked decoder expands without error to exactly the room given, with the
// same bytes, and declines everything else without touching a byte outside
// its buffers. expand_lzo1x, which puts it in front of the library, gives
// the library's verdict for every block.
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
    LzoResult rc;
    Bytes out;  // what it wrote
};

Library library_expand(const Bytes& block, size_t room)
{
    Bytes out(room);
    size_t len = room;
    const LzoResult rc = expand_lzo1x_library(block.data(), block.size(), out.data(), &len);
    out.resize(len);
    return {rc, out};
}

constexpr size_t GUARD = 64;
constexpr uint8_t GUARD_BYTE = 0xA5;

// Runs the fast decoder with `room` bytes of output, in buffers of exactly
// their sizes (so that ASan sees any access past them) and a guard zone
// behind a second copy of the output (so that a release build sees writes
// past the room too). Returns its verdict; `out` gets the bytes on success.
bool fast_expand(const Bytes& block, size_t room, Bytes* out = nullptr)
{
    const Bytes in_copy = block;
    Bytes exact(room);
    const bool ok = lzo1x_decode_exact(in_copy.data(), in_copy.size(), exact.data(), room);
    Bytes guarded(room + GUARD, GUARD_BYTE);
    const bool again = lzo1x_decode_exact(in_copy.data(), in_copy.size(), guarded.data(), room);
    EXPECT_EQ(ok, again);
    for (size_t i = room; i < guarded.size(); ++i)
        if (guarded[i] != GUARD_BYTE) {
            ADD_FAILURE() << "wrote past the room of " << room << " bytes, at " << i;
            break;
        }
    EXPECT_EQ(in_copy, block) << "changed its input";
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
    const bool sound = lib.rc == LzoResult::ok && lib.out.size() == room;
    ASSERT_EQ(fast, sound) << what << " (library: error " << int(lib.rc) << ", " << lib.out.size() << " of " << room
                           << " bytes)";
    if (fast) {
        ASSERT_EQ(out, lib.out) << what;
    }
}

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
        if (n != 0) {
            EXPECT_FALSE(fast_expand(block, n - 1)) << s.name << ": room one less";
        }
        Bytes trailing = block;
        trailing.push_back(0);
        EXPECT_FALSE(fast_expand(trailing, n)) << s.name << ": a byte after the end marker";
        for (size_t cut = 0; cut < block.size(); cut += 1 + cut / 64)
            EXPECT_FALSE(fast_expand(Bytes(block.begin(), block.begin() + long(cut)), n))
                << s.name << ": cut to " << cut << " bytes";
    }
}

TEST(Lzo1xDecoder, AgreesWithTheLibraryOnEveryChangedByte)
{
    for (const Bytes& data : {compressible(3000), repeat(noise(5, 2), 2000), Bytes(600, 0)}) {
        const Bytes block = lzo1x_compress(data, CompressionLevel::best);
        for (size_t i = 0; i < block.size(); ++i)
            for (uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
                Bytes changed = block;
                changed[i] ^= flip;
                expect_same_verdict(changed, data.size(), "byte " + std::to_string(i) + " ^ " + std::to_string(flip));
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
    bool sound;
};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes v;
    for (const Bytes& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

const Bytes END = {0x11, 0x00, 0x00};

std::vector<Handmade> handmade()
{
    const Bytes abcde = bytes("abcde");
    // A literal run of 20,000 bytes: a long length of 18 + 78 * 255 + 92.
    Bytes long_run = {0x00};
    long_run.insert(long_run.end(), 78, 0x00);
    long_run.push_back(92);
    const Bytes run_bytes = noise(20000, 7);
    long_run.insert(long_run.end(), run_bytes.begin(), run_bytes.end());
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
    const auto far = std::find_if(all.begin(), all.end(), [](const Handmade& c) { return c.name == "a far match"; });
    ASSERT_NE(far, all.end());
    const Handmade& h = *far;
    Bytes out;
    ASSERT_TRUE(fast_expand(h.block, h.room, &out));
    const Bytes run_bytes = noise(20000, 7);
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
        Bytes out(c.room);
        size_t len = c.room;
        const LzoResult rc = expand_lzo1x(c.block.data(), c.block.size(), out.data(), &len);
        EXPECT_EQ(rc, lib.rc) << c.name;
        ASSERT_EQ(len, lib.out.size()) << c.name;
        out.resize(len);
        EXPECT_EQ(out, lib.out) << c.name;
    }
}

}  // namespace
}  // namespace db0
