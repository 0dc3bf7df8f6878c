// Files of other kinds that a user may give where an archive belongs: a
// tar and a zip of a few text files, made byte for byte here as the usual
// tools make them (ustar headers; zip entries stored, with a central
// directory), so that no test needs those tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace db0::test {

using NamedFiles = std::vector<std::pair<std::string, std::string>>;

// A few text files, as a modder's folder holds them.
inline NamedFiles some_text_files()
{
    return {{"readme.txt", "Put the mod's files in gamedata/ and run db0 update.\n"},
            {"config/settings.ini", "[video]\nwidth=1920\nheight=1080\n"},
            {"maps/notes.txt", std::string(3000, 'n')}};
}

inline std::vector<uint8_t> tar_file(const NamedFiles& files)
{
    constexpr size_t BLOCK = 512;
    std::vector<uint8_t> out;
    const auto octal = [](uint8_t* at, size_t width, uint64_t value) {
        std::snprintf(reinterpret_cast<char*>(at), width, "%0*llo", int(width - 1),
                      static_cast<unsigned long long>(value));
    };
    for (const auto& [name, contents] : files) {
        uint8_t h[BLOCK] = {};
        name.copy(reinterpret_cast<char*>(h), 99);
        octal(h + 100, 8, 0644);
        octal(h + 108, 8, 1000);
        octal(h + 116, 8, 1000);
        octal(h + 124, 12, contents.size());
        octal(h + 136, 12, 1700000000);
        h[156] = '0';
        std::string("ustar").copy(reinterpret_cast<char*>(h + 257), 6);
        h[263] = '0';
        h[264] = '0';
        for (size_t i = 148; i < 156; ++i)
            h[i] = ' ';
        unsigned sum = 0;
        for (uint8_t b : h)
            sum += b;
        std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
        out.insert(out.end(), h, h + BLOCK);
        out.insert(out.end(), contents.begin(), contents.end());
        out.resize((out.size() + BLOCK - 1) / BLOCK * BLOCK, 0);
    }
    out.resize(out.size() + 2 * BLOCK, 0);
    // tar fills its last record of 20 blocks.
    out.resize((out.size() + 20 * BLOCK - 1) / (20 * BLOCK) * (20 * BLOCK), 0);
    return out;
}

inline std::vector<uint8_t> zip_file(const NamedFiles& files)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> central;
    const auto put = [](std::vector<uint8_t>& v, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            v.push_back(uint8_t(value >> (8 * i)));
    };
    const auto crc32 = [](const std::string& s) {
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : s) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    };
    for (const auto& [name, contents] : files) {
        const uint64_t at = out.size();
        // What the local header and the central one share: version 2.0
        // needed, no flags, stored, a fixed time and date, the sizes.
        const auto entry = [&, &name = name, &contents = contents](std::vector<uint8_t>& v) {
            put(v, 20, 2);
            put(v, 0, 2);
            put(v, 0, 2);
            put(v, 0x6000, 2);
            put(v, 0x5821, 2);
            put(v, crc32(contents), 4);
            put(v, contents.size(), 4);
            put(v, contents.size(), 4);
            put(v, name.size(), 2);
            put(v, 0, 2);
        };
        put(out, 0x04034B50, 4);
        entry(out);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), contents.begin(), contents.end());

        put(central, 0x02014B50, 4);
        put(central, 0x031E, 2);
        entry(central);
        put(central, 0, 2);
        put(central, 0, 2);
        put(central, 0, 2);
        put(central, 0x81A40000u, 4);
        put(central, at, 4);
        central.insert(central.end(), name.begin(), name.end());
    }
    const uint64_t central_at = out.size();
    out.insert(out.end(), central.begin(), central.end());
    put(out, 0x06054B50, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, files.size(), 2);
    put(out, files.size(), 2);
    put(out, central.size(), 4);
    put(out, central_at, 4);
    put(out, 0, 2);
    return out;
}

}  // namespace db0::test
