// An archive as a game may ship it, built by the project's own builder:
// every field the extractor ignores holds a value of its own, record 0 has a
// name and fields, the records are out of name order, two records share one
// block, a stored record would shrink under LZO1X, one record is skipped,
// the directory lies before the data, and bytes that nothing reaches lie
// between and after the blocks. What a writer must keep, all in one place.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archivebuild/archive_builder.h"
#include "support/tree_snapshot.h"

namespace db0::test {

struct DeadRange {
    uint64_t offset = 0;
    uint64_t size = 0;
    bool operator==(const DeadRange&) const = default;
};

struct GameArchive {
    std::vector<uint8_t> image;
    uint32_t header_word = 0;
    uint32_t directory_offset = 0;
    std::array<uint32_t, 4> block_words = {};
    RecordFields record0;
    std::vector<RecordFields> records;  // after record 0, in directory order
    // What extraction writes: path ("/" between folders) -> contents, or
    // nullopt for a folder of its own.
    std::map<std::string, std::optional<std::vector<uint8_t>>> tree;
    std::vector<DeadRange> dead;  // in file order

    // The record named `name` (the last one, should two share it).
    const RecordFields& record(const std::string& name) const;
    // The stored bytes of `r`, as the image holds them.
    std::vector<uint8_t> stored_bytes(const RecordFields& r) const;
};

// Names of some of its records, for the tests that change them.
inline constexpr const char* GAME_MUSIC = "sound\\music.ogg";         // stored, noise
inline constexpr const char* GAME_MONSTERS = "data\\monsters.csv";    // LZO1X
inline constexpr const char* GAME_README = "readme.txt";              // stored, would shrink
inline constexpr const char* GAME_LEVEL = "maps\\level1.bin";         // LZO1X, block shared with:
inline constexpr const char* GAME_LEVEL_ALIAS = "maps\\level1_alias.bin";
inline constexpr const char* GAME_SKIPPED = "unused\\skipped.txt";    // data_offset 0
inline constexpr const char* GAME_ITEMS = "data\\items.csv";          // stored

GameArchive game_archive();

// The game archive with one more record, GAME_HEADER_WORD, whose stored
// bytes are bytes 4 to 8: the header's directory_offset, the word every
// in-place rewrite changes. Its new directory is appended; with `history`
// a trailer follows it, as db0 update writes one, that leads back to the
// game archive as it was.
inline constexpr const char* GAME_HEADER_WORD = "header.bin";
std::vector<uint8_t> with_record_over_header_word(const GameArchive& g, bool history = false);

// A tree of GameArchive::tree's form as snapshot_tree shows it, with the
// folders that hold its files.
TreeSnapshot tree_snapshot_of(const std::map<std::string, std::optional<std::vector<uint8_t>>>& tree);

}  // namespace db0::test
