// File contents for fixtures: made by code, so that every test states the
// bytes it expects through the same functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace db0::test {

inline std::vector<uint8_t> bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

inline std::string text(const std::vector<uint8_t>& v)
{
    return {v.begin(), v.end()};
}

// Table-like text that LZO1X compresses well.
inline std::vector<uint8_t> compressible(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "record " + std::to_string(i % 50) + " of the table;\n";
    s.resize(n);
    return bytes(s);
}

// Bytes that do not compress, the same for the same seed.
inline std::vector<uint8_t> noise(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 24);
    }
    return v;
}

}  // namespace db0::test
