// The encoder writes exactly what the decoder reads, for any bytes, across
// any number of rescales.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dirdecode/directory_decoder.h"
#include "direncode/directory_encoder.h"

namespace db0 {
namespace {

// Each test here encodes bytes with encode_directory, and the round-trip test reads the stream
// back through decode to compare it with the input. The stream does not tell decode everything:
// the caller passes the decoded size and the same rescale limit the encoder used. Inputs come from
// deterministic generators, so a failing case repeats exactly. A second test compares stream sizes
// instead of contents, with matches on and off.
std::vector<uint8_t> decode(std::span<const uint8_t> stream, size_t size, uint32_t limit)
{
    MemoryInput in(stream);
    HeapBuffer out = decode_directory(in, uint32_t(size), limit);
    return {out.data(), out.data() + out.size()};
}

// A linear congruential generator whose uint32_t state wraps on overflow. Bytes come from bit 16
// upwards because the low bits of such a generator repeat after short periods. alphabet must not
// be 0; 4 gives bytes 0 to 3 only.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed, unsigned alphabet = 256)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t((seed >> 16) % alphabet);
    }
    return v;
}

// Records as a real directory holds them: similar names and small fields.
std::vector<uint8_t> directory_like(size_t records)
{
    std::vector<uint8_t> v(17, 0);
    for (size_t i = 0; i < records; ++i) {
        const std::string name = "data\\maps\\region" + std::to_string(i / 40) + "\\tile_" + std::to_string(i) + ".bin";
        v.insert(v.end(), name.begin(), name.end());
        // tail[0] ends the name and four 4-byte little-endian fields follow, so tail[5] and
        // tail[6] are the low bytes of the second. The casts wrap: i = 100 stores 300 - 256 = 44
        // in tail[9] and tail[13].
        uint8_t tail[17] = {};
        tail[5] = uint8_t(i);
        tail[6] = uint8_t(i >> 8);
        tail[9] = uint8_t(i * 3);
        tail[13] = uint8_t(i * 3);
        v.insert(v.end(), tail, tail + 17);
    }
    return v;
}

struct RoundTripCase {
    const char* name;
    std::vector<uint8_t> input;
};

std::vector<RoundTripCase> round_trip_cases()
{
    return {
        {"empty", {}},
        {"one_byte", {0x41}},
        {"spaces_from_the_initial_window", std::vector<uint8_t>(5000, 0x20)},
        {"zeros_from_the_initial_window", std::vector<uint8_t>(5000, 0x00)},
        {"random", random_bytes(70000, 1)},
        {"small_alphabet", random_bytes(200000, 2, 4)},
        {"long_runs", std::vector<uint8_t>(300000, 'x')},
        {"directory_of_8000_records", directory_like(8000)},
    };
}

TEST(DirectoryEncoder, RoundTripsAtBothRescaleLimits)
{
    for (const auto& c : round_trip_cases()) {
        for (uint32_t limit : {RESCALE_LIMIT, uint32_t(0x8000)}) {
            for (bool matches : {true, false}) {
                EncoderOptions opt;
                opt.rescale_limit = limit;
                opt.matches = matches;
                const auto stream = encode_directory(c.input, opt);
                EXPECT_EQ(decode(stream, c.input.size(), limit), c.input)
                    << c.name << ", limit " << limit << (matches ? ", matches" : ", literals");
            }
        }
    }
}

TEST(DirectoryEncoder, MatchesShrinkADirectory)
{
    const auto dir = directory_like(3000);
    const auto with = encode_directory(dir);
    EncoderOptions literals;
    literals.matches = false;
    const auto without = encode_directory(dir, literals);
    EXPECT_LT(with.size() * 3, dir.size()) << "a directory should compress at least 3:1";
    EXPECT_LT(with.size(), without.size());
}

}  // namespace
}  // namespace db0
