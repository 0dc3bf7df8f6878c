// An archive opened for rewriting: every field a writer must keep, the
// damage that makes rewriting it unsafe, and how far its readers reach.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "inspect/archive_inspection.h"

namespace db0 {

struct ArchiveModel {
    InspectedArchive archive;
    // Every record after record 0, in directory order (names are views
    // into archive.directory, which does not move with the model).
    Listing listing;
    ArchiveLayout layout;
    // Record 0 whole: an empty name and zero fields where the directory
    // holds none, as a writer of a new directory must put one there.
    RecordFields record0;
    // What makes the directory unsafe to rewrite: the reader lost records,
    // or the headers or the coded directory are cut short or unreadable.
    std::vector<Finding> damage;
    // One past the last byte that any reader of the archive reaches: the
    // header, the directory block as far as it is coded, the stored bytes
    // of every record (also where they run past the end of the file).
    uint64_t reach_end = 0;

    std::array<uint32_t, 4> block_words() const;
    // Record `i` of `listing` as its fields, its unexamined word included.
    RecordFields fields(size_t i) const;
};

// Opens `path` and reads it whole into `out`: as it reads now, or, with
// `directory_offset`, as the version of it whose directory block lies
// there (open_archive). Returns false, with `error` set, only when the
// file can't be opened.
bool load_model(const std::string& path, ArchiveModel& out, int& error,
                std::optional<uint32_t> directory_offset = std::nullopt);

// The directory block of a rewritten archive: record 0, then `records` in
// their order, under the model's four block words. `directory_bytes` gets
// the decoded directory's length.
std::vector<uint8_t> rewritten_directory_block(const ArchiveModel& model, std::span<const RecordFields> records,
                                               size_t& directory_bytes);

// The length of that directory decoded, without coding it.
uint64_t directory_length(const ArchiveModel& model, std::span<const RecordFields> records);

// The reason for refusing a damaged directory, in one line.
std::string damaged_directory_reason(const ArchiveModel& model);

}  // namespace db0
