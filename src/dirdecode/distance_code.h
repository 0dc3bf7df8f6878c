// Prefix code for the upper 6 bits of a match distance.
//
// Near distances are common in a directory (the previous record's name), so
// they get the short codes: 3 bits for the nearest 64 positions, up to 8 bits
// for the farthest 1,024. The lower 6 bits follow as they are.
#pragma once

#include <array>
#include <cstdint>

namespace db0 {

// One row of the code:
// each upper value u in [first_upper, first_upper + count) owns `step`
// consecutive first-byte values and a code of `length` bits.
struct DistanceCodeRow {
    uint8_t first_byte;
    uint8_t first_upper;
    uint8_t count;   // upper values in the row
    uint8_t step;    // first-byte values per upper value
    uint8_t length;  // code length in bits
};

inline constexpr std::array<DistanceCodeRow, 6> DISTANCE_CODE_ROWS = {{
    {0x00, 0, 1, 32, 3},
    {0x20, 1, 3, 16, 4},
    {0x50, 4, 8, 8, 5},
    {0x90, 12, 12, 4, 6},
    {0xC0, 24, 24, 2, 7},
    {0xF0, 48, 16, 1, 8},
}};

struct DistanceTables {
    uint8_t upper[256];   // upper 6 bits of the distance, by first byte
    uint8_t length[256];  // code length, by first byte
};

constexpr DistanceTables make_distance_tables()
{
    DistanceTables t{};
    for (const auto& row : DISTANCE_CODE_ROWS) {
        for (unsigned k = 0; k < unsigned(row.count) * row.step; ++k) {
            t.upper[row.first_byte + k] = uint8_t(row.first_upper + k / row.step);
            t.length[row.first_byte + k] = row.length;
        }
    }
    return t;
}

inline constexpr DistanceTables DISTANCE_TABLES = make_distance_tables();

// The code of upper value u (0..63): its `length` bits are the top bits of
// the smallest first byte of u's row.
struct DistanceCode {
    uint8_t bits;    // right-aligned
    uint8_t length;
};

constexpr DistanceCode distance_code(unsigned upper)
{
    for (const auto& row : DISTANCE_CODE_ROWS) {
        if (upper < unsigned(row.first_upper) + row.count) {
            const unsigned b = row.first_byte + (upper - row.first_upper) * row.step;
            return {uint8_t(b >> (8 - row.length)), row.length};
        }
    }
    return {0, 0};
}

}  // namespace db0
