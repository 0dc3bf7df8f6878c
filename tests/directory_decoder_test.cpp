// The directory decoder against streams from a separate implementation of
// the coding and against the facts that follow from the format's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dirdecode/directory_decoder.h"
#include "direncode/directory_encoder.h"
#include "direncode/symbol_writer.h"
#include "support/scratch_dir.h"

namespace db0 {
namespace {

std::vector<uint8_t> decode(std::span<const uint8_t> stream, uint32_t size, uint32_t limit = RESCALE_LIMIT)
{
    MemoryInput in(stream);
    HeapBuffer out = decode_directory(in, size, limit);
    return {out.data(), out.data() + out.size()};
}

std::vector<uint8_t> vector_file(const std::string& name)
{
    return test::read_file(std::string(DB0_TEST_DATA) + "/vectors/" + name);
}

class ReferenceVector : public testing::TestWithParam<const char*> {};

TEST_P(ReferenceVector, DecodesToTheReferenceBytes)
{
    const std::string name = GetParam();
    const auto stream = vector_file(name + ".lzh");
    const auto expected = vector_file(name + ".out");
    ASSERT_FALSE(expected.empty());
    const auto got = decode(stream, uint32_t(expected.size()));
    ASSERT_EQ(got.size(), expected.size());
    const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(diff.first == got.end()) << "first difference at byte " << (diff.first - got.begin());
}

INSTANTIATE_TEST_SUITE_P(Vectors, ReferenceVector,
                         testing::Values("literals-one-rescale", "directory-3000-records", "random-bytes",
                                         "empty-stream", "coder-rescaling-at-0x8000"),
                         [](const auto& info) {
                             std::string s = info.param;
                             std::replace(s.begin(), s.end(), '-', '_');
                             return s;
                         });

TEST(DirectoryDecoder, EmptyStreamRepeatsLiteral0x74ThenGives0xFF)
{
    const auto out = decode({}, 1829 + 10);
    ASSERT_EQ(out.size(), 1839u);
    for (size_t i = 0; i < 1828; ++i)
        ASSERT_EQ(out[i], 0x74) << "at byte " << i;
    EXPECT_EQ(out[1828], 0xFF);
}

TEST(DirectoryDecoder, ZeroBytesRequestedReadsNothing)
{
    const uint8_t stream[] = {0xAB, 0xCD};
    MemoryInput in(stream);
    HeapBuffer out = decode_directory(in, 0);
    EXPECT_EQ(out.size(), 0u);
    EXPECT_FALSE(out.failed());
    EXPECT_EQ(in.bytes_taken(), 0u);
}

// A decode takes a byte whenever 8 or fewer bits are left, so it ends
// exactly one byte past the last byte whose bits it used.
TEST(DirectoryDecoder, TakesExactlyOneByteBeyondTheLastUsed)
{
    for (size_t n : {1, 2, 7, 100, 5000}) {
        std::vector<uint8_t> input(n);
        for (size_t i = 0; i < n; ++i)
            input[i] = uint8_t("directory\\name\0"[i % 15]);
        SymbolWriter w;
        for (uint8_t b : input)
            w.literal(b);
        const uint64_t bits = w.bit_count();
        std::vector<uint8_t> stream = w.finish();
        const size_t used = size_t((bits + 7) / 8);
        stream.resize(used + 8, 0x55);  // trailing bytes that must stay unread
        MemoryInput in(stream);
        HeapBuffer out = decode_directory(in, uint32_t(n));
        ASSERT_TRUE(std::equal(input.begin(), input.end(), out.data()));
        EXPECT_EQ(in.bytes_taken(), used + 1) << "for " << n << " literals";
    }
}

struct FirstMatchCase {
    unsigned distance;
    unsigned length;
    std::vector<uint8_t> expected;
};

// The window starts as 4,036 spaces at positions 0..4035 and zeros at
// 4036..4095, and the first byte is written at 4036.
TEST(DirectoryDecoder, FirstThingMatchCopiesTheInitialWindow)
{
    const std::vector<FirstMatchCase> cases = {
        {0, 3, {0x20, 0x20, 0x20}},                  // position 4035
        {4035, 4, {0x20, 0x20, 0x20, 0x20}},         // position 0
        {4036, 3, {0x00, 0x20, 0x20}},               // position 4095, then wraps to 0
        {4040, 6, {0x00, 0x00, 0x00, 0x00, 0x00, 0x20}},  // 4091..4095, then 0
        {4095, 60, std::vector<uint8_t>(60, 0x00)},  // position 4036: zeros throughout
        {10, 60, std::vector<uint8_t>(60, 0x20)},    // reaches 4036.. only after writing them
    };
    for (const auto& c : cases) {
        SymbolWriter w;
        w.match(c.length, c.distance);
        const auto stream = w.finish();
        EXPECT_EQ(decode(stream, uint32_t(c.length)), c.expected) << "distance " << c.distance;
    }
}

TEST(DirectoryDecoder, MatchPastTheRequestedSizeIsCut)
{
    SymbolWriter w;
    w.literal('a');
    w.match(60, 0);
    w.literal('b');
    const auto stream = w.finish();
    EXPECT_EQ(decode(stream, 10), std::vector<uint8_t>(10, 'a'));
    const auto whole = decode(stream, 62);
    EXPECT_EQ(whole.back(), 'b');
}

TEST(DirectoryDecoder, SymbolsCodeLengthsThreeToSixty)
{
    for (unsigned len : {3u, 4u, 59u, 60u}) {
        SymbolWriter w;
        w.literal('x');
        w.match(len, 0);
        w.literal('y');
        const auto stream = w.finish();
        std::vector<uint8_t> expected(1 + len, 'x');
        expected.push_back('y');
        EXPECT_EQ(decode(stream, uint32_t(expected.size())), expected) << "length " << len;
    }
}

TEST(DirectoryDecoder, EveryDistanceCodeRow)
{
    // Distances at the edges of every row of the distance code.
    std::vector<uint8_t> text(4096);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = uint8_t(i * 7 + i / 256);
    for (unsigned d : {0u, 63u, 64u, 255u, 256u, 767u, 768u, 1535u, 1536u, 3071u, 3072u, 4095u}) {
        SymbolWriter w;
        for (uint8_t b : text)
            w.literal(b);
        w.match(5, d);
        const auto stream = w.finish();
        std::vector<uint8_t> expected = text;
        for (unsigned k = 0; k < 5; ++k)
            expected.push_back(expected[expected.size() - d - 1]);
        EXPECT_EQ(decode(stream, uint32_t(expected.size())), expected) << "distance " << d;
    }
}

std::vector<uint8_t> pseudo_text(size_t n, uint32_t seed)
{
    static const char* words[] = {"maps\\", "sound\\", "level", ".bin", "texture_", "a", "zz", "\\", "01"};
    std::vector<uint8_t> v;
    uint32_t x = seed;
    while (v.size() < n) {
        x = x * 1664525u + 1013904223u;
        if ((x >> 28) < 3) {
            v.push_back(uint8_t(x >> 8));
        } else {
            const char* w = words[(x >> 16) % 9];
            v.insert(v.end(), w, w + std::char_traits<char>::length(w));
        }
    }
    v.resize(n);
    return v;
}

// The first rescale comes in the update of the 16,071st symbol; with
// literals only, symbol k is byte k, so a coder that rescales at 0x8000
// agrees through byte 16,071 and disagrees later.
TEST(DirectoryDecoder, RescalesAtTheLimitOf0x4000)
{
    const auto input = pseudo_text(60000, 7);
    EncoderOptions classic;
    classic.matches = false;
    classic.rescale_limit = 0x8000;
    const auto stream = encode_directory(input, classic);
    const auto out = decode(stream, uint32_t(input.size()));
    const auto diff = std::mismatch(out.begin(), out.end(), input.begin());
    const size_t first_difference = size_t(diff.first - out.begin());
    EXPECT_GE(first_difference, 16071u);
    EXPECT_LT(first_difference, input.size()) << "a 0x8000 coder's stream must not decode the same throughout";
    // The same stream, read with the limit it was written with, is exact.
    EXPECT_EQ(decode(stream, uint32_t(input.size()), 0x8000), input);
}

}  // namespace
}  // namespace db0
