// The archives that libdb0's tests read through the C API, through Python
// and through the tools, beside the sample and the game archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace db0::test {

// Damage as a reader meets it: an LZO1X block with bytes overwritten, and
// the file cut inside the last stored record.
std::vector<uint8_t> damaged_archive();

// Names in cp932 whose double-byte characters hold 0x5C (表示 is 95 5C 8E
// A6, ソフト 83 5C 83 74 83 67): 表示\ソフト.txt (LZO1X), 表示\readme.txt.
std::vector<uint8_t> japanese_archive();

// Writes game.db0, damaged.db0 and japanese.db0 into `dir`.
void write_library_archives(const std::filesystem::path& dir);

}  // namespace db0::test
