// What the reader shows of the bytes the extractor ignores: the unexamined
// words, record 0, the coded directory's length, and the dead space.
#include <gtest/gtest.h>

#include "inspect/archive_inspection.h"
#include "support/archive_fields.h"
#include "support/game_archive.h"
#include "support/scratch_dir.h"

namespace db0 {
namespace {

using namespace test;

// Runs unreached_ranges() over a table of reached ranges, which may be unsorted, overlapping,
// empty or past the end of the file; the gaps must come back in order of offset.
TEST(UnreachedRanges, AreTheGapsBetweenAndAfterTheReachedOnes)
{
    struct Case {
        const char* name;
        uint64_t file_size;
        std::vector<ByteRange> reached;
        std::vector<std::pair<uint64_t, uint64_t>> dead;  // offset, size
    };
    // In the fourth case, 0 to 8, 20 to 25 and 50 to 60 are reached out of 100 bytes, which leaves
    // 12 bytes at 8, 25 at 25 and 40 at 60.
    const Case cases[] = {
        {"empty file", 0, {{0, 8}}, {}},
        {"nothing reached", 10, {}, {{0, 10}}},
        {"all reached, out of order", 30, {{20, 10}, {0, 8}, {8, 12}}, {}},
        {"gaps between and after", 100, {{0, 8}, {50, 10}, {20, 5}}, {{8, 12}, {25, 25}, {60, 40}}},
        {"overlapping and nested ranges", 40, {{0, 20}, {5, 5}, {15, 10}}, {{25, 15}}},
        {"a range past the end of the file", 20, {{0, 8}, {12, 100}, {500, 4}}, {{8, 4}}},
        {"empty ranges reach nothing", 20, {{0, 8}, {10, 0}}, {{8, 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so the table's entry stays as it is whatever the call does with its argument.
        std::vector<ByteRange> reached = c.reached;
        std::vector<std::pair<uint64_t, uint64_t>> got;
        for (const ByteRange& d : unreached_ranges(c.file_size, reached))
            got.emplace_back(d.offset, d.size);
        EXPECT_EQ(got, c.dead);
    }
}

// Writes the built image to disk, reads it back with read_archive_fields() and compares the result
// with what the builder recorded.
TEST(GameArchive, ReadsBackFieldByFieldAsBuilt)
{
    const GameArchive g = game_archive();
    ScratchDir dir;
    dir.write_file("game.db0", g.image);
    const ArchiveFields a = read_archive_fields(dir.path() / "game.db0");
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(a.problems.empty()) << a.problems.front();
    EXPECT_EQ(a.file_bytes, g.image.size());
    EXPECT_EQ(a.header_word, g.header_word);
    EXPECT_EQ(a.directory_offset, g.directory_offset);
    EXPECT_EQ(a.block_words, g.block_words);
    EXPECT_TRUE(a.record0 == g.record0);
    // Must end the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(a.records.size(), g.records.size());
    for (size_t i = 0; i < a.records.size(); ++i) {
        SCOPED_TRACE(g.records[i].name);
        EXPECT_TRUE(a.records[i] == g.records[i]);
        // Stored bytes are compared only for records that have a data offset.
        if (g.records[i].data_offset != 0) {
            EXPECT_TRUE(a.stored[i] == g.stored_bytes(g.records[i]));
        }
    }
    EXPECT_EQ(a.dead, g.dead);
    // The directory lies before the data, and the data ends the file.
    EXPECT_LT(a.directory_offset, g.record(GAME_MUSIC).data_offset);
}

}  // namespace
}  // namespace db0
