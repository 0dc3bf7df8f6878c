// Every field of an archive as the project's own reader sees it, for tests
// that compare a written archive with what it must hold, field by field.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archivebuild/archive_builder.h"
#include "support/game_archive.h"

namespace db0::test {

struct ArchiveFields {
    uint64_t file_bytes = 0;
    uint32_t header_word = 0;
    uint32_t directory_offset = 0;
    std::array<uint32_t, 4> block_words = {};
    std::optional<RecordFields> record0;
    std::vector<RecordFields> records;           // after record 0, in directory order
    std::vector<std::vector<uint8_t>> stored;  // each record's stored bytes; none for a skipped one
    std::vector<DeadRange> dead;
    std::vector<std::string> problems;         // what opening and listing found wrong
};

// Reads the archive at `path` with db0's reader (open, list, layout).
ArchiveFields read_archive_fields(const std::filesystem::path& path);

// Whether two archives read the same to their readers, both undamaged:
// everything but the file's length and where dead bytes lie.
bool same_for_readers(const ArchiveFields& a, const ArchiveFields& b);

}  // namespace db0::test
