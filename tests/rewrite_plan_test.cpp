// The decisions of a rewrite that no run shows directly: which file a
// record extracts to, how a new block is stored, where blocks go, and the
// new directory and change lines a plan makes once its blocks are moved.
#include <gtest/gtest.h>

#include "rewrite/block_layout.h"
#include "rewrite/fresh_blocks.h"
#include "rewrite/record_match.h"
#include "rewrite/rewrite_plan.h"

namespace db0 {
namespace {

// A trailing backslash or a last component of "." makes the name a folder, and the key then leaves
// that ending out. A name with ".." or a drive letter has no path to extract to: its kind is none
// and its key is empty.
TEST(ExtractedPath, IsThePathTheExtractorWrites)
{
    using K = ExtractedPath::Kind;
    struct Case {
        const char* name;
        K kind;
        const char* key;
    };
    const Case cases[] = {
        {"readme.txt", K::file, "readme.txt"},
        {"maps\\level1.bin", K::file, "maps\\level1.bin"},
        {"\\maps\\\\.\\level1.bin", K::file, "maps\\level1.bin"},  // empty and "." components add nothing
        {"saves\\", K::folder, "saves"},
        {"saves\\.", K::folder, "saves"},
        {"", K::folder, ""},  // gamedata itself
        {"..\\outside.txt", K::none, ""},
        {"c:\\x.txt", K::none, ""},
        {"\xe9t\xe9\\\x81\\", K::folder, "\xe9t\xe9\\\x81"},  // bytes as they are, backslashes split
    };
    // With Codepage::bytes nothing is converted, so the last case's bytes 0xE9 and 0x81, which are
    // not valid UTF-8, must come back unchanged in the key.
    NameDecoder bytes(Codepage::bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractedPath p = extracted_path(bytes, c.name);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.key, c.key);
    }
}

TEST(RecordIndex, TheLastRecordOfAPathIsItsRecordAndSkippedOnesAreNone)
{
    // The first two names reduce to the same path, a.txt, so the later one, index 1, must win.
    const std::vector<DirectoryRecord> records = {
        {"a.txt", 8, 1, 1, 1, 0}, {"\\a.txt", 9, 1, 1, 2, 0}, {"b.txt", 0, 1, 1, 3, 0}, {"d\\", 10, 0, 0, 4, 0}};
    // The flags run parallel to the records. The false at index 2 leaves b.txt out of the index,
    // so looking it up finds nothing although the directory names it.
    const RecordIndex index(records, {true, true, false, true}, Codepage::bytes);
    EXPECT_EQ(index.file("a.txt"), std::optional<size_t>(1));
    EXPECT_EQ(index.file("b.txt"), std::nullopt);
    EXPECT_EQ(index.folder("d"), std::optional<size_t>(3));
    // Files and folders are looked up apart: "d" is found as a folder above and must not turn up
    // as a file.
    EXPECT_EQ(index.file("d"), std::nullopt);
}

TEST(DecideStorage, KeepsTheRecordsStorageWhereTheFormatCan)
{
    struct Case {
        const char* name;
        BlockWant want;
        uint64_t file, block;
        // True when the compressed block is to be written, false when the file's own bytes are.
        bool use_block;
        bool warns;
    };
    // Equal lengths are the turning point. A block of 1000 for a file of 1000 would read as
    // stored, so the file goes in raw, with a warning only if LZO1X was to be kept. A block of
    // 1070 still differs from 1000 and can be kept, but warns because it is larger.
    const Case cases[] = {
        {"stored stays stored, however well it compresses", BlockWant::raw, 1000, 10, false, false},
        {"LZO1X stays LZO1X", BlockWant::lzo1x_kept, 1000, 300, true, false},
        {"LZO1X stays LZO1X when the block is larger", BlockWant::lzo1x_kept, 1000, 1070, true, true},
        {"a block as long as the file can't be told from a stored one", BlockWant::lzo1x_kept, 1000, 1000, false,
         true},
        {"an empty file's block is 3 bytes, kept", BlockWant::lzo1x_kept, 0, 3, true, true},
        {"added: LZO1X where smaller", BlockWant::smaller, 1000, 999, true, false},
        {"added: raw where not smaller", BlockWant::smaller, 1000, 1000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StorageDecision d = decide_storage(c.want, c.file, c.block);
        EXPECT_EQ(d.use_block, c.use_block);
        EXPECT_EQ(!d.warning.empty(), c.warns) << d.warning;
    }
}

// A layout written out as text: "copy OFFSET+SIZE[records]" or "new N".
std::vector<std::string> layout_text(std::vector<KeptExtent> kept, std::vector<FreshPlace> fresh)
{
    std::vector<std::string> out;
    // The steps are written out in the order the plan returns them, so comparing the texts checks
    // the order as well as the contents.
    for (const LayoutStep& s : plan_layout(std::move(kept), std::move(fresh))) {
        if (s.fresh) {
            out.push_back("new " + std::to_string(s.fresh_index));
            continue;
        }
        std::string t = "copy " + std::to_string(s.offset) + "+" + std::to_string(s.size) + "[";
        for (size_t i = 0; i < s.records.size(); ++i)
            t += (i != 0 ? "," : "") + std::to_string(s.records[i]);
        out.push_back(t + "]");
    }
    return out;
}

TEST(PlanLayout, KeepsTheOriginalsOrderDropsGapsAndKeepsSharedBytesShared)
{
    struct Case {
        const char* name;
        // Each is an offset, a size and the record that uses those bytes.
        std::vector<KeptExtent> kept;
        // Each is the place in the original that the block sorts by, then the block's index.
        // UINT64_MAX sorts behind every real offset, which puts added files last.
        std::vector<FreshPlace> fresh;
        std::vector<std::string> steps;
    };
    // Extents join when the next one starts no later than the run's end: 8+10 ends at 18, so 18+5
    // extends the copy to 8+15, while 12+2 lies inside and adds only its record. A start at 50 is
    // past 18 and opens a new run.
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"touching blocks are one copy", {{8, 10, 0}, {18, 5, 1}}, {}, {"copy 8+15[0,1]"}},
        {"a gap splits them; the order is data_offset's",
         {{100, 10, 0}, {8, 10, 1}},
         {},
         {"copy 8+10[1]", "copy 100+10[0]"}},
        {"a shared block and one inside another stay in one copy",
         {{8, 10, 0}, {8, 10, 1}, {12, 2, 2}},
         {},
         {"copy 8+10[0,1,2]"}},
        {"an empty block at the end of a run belongs to it", {{8, 10, 0}, {18, 0, 1}}, {}, {"copy 8+10[0,1]"}},
        {"an empty block in a gap is a run of its own", {{8, 10, 0}, {50, 0, 1}, {60, 4, 2}}, {},
         {"copy 8+10[0]", "copy 50+0[1]", "copy 60+4[2]"}},
        {"a new block takes its old place in the order",
         {{8, 10, 0}, {100, 10, 2}},
         {{50, 7}},
         {"copy 8+10[0]", "new 7", "copy 100+10[2]"}},
        {"a new block whose place lies inside a kept run goes after it",
         {{8, 20, 0}},
         {{8, 1}, {12, 2}},
         {"copy 8+20[0]", "new 1", "new 2"}},
        {"added files go last, in their order", {{8, 10, 0}}, {{UINT64_MAX, 4}, {UINT64_MAX, 5}},
         {"copy 8+10[0]", "new 4", "new 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout_text(c.kept, c.fresh), c.steps);
    }
}

// Five records, one of each kind, and two files added; the blocks are
// written in another order than the plan made them.
class RewritePlanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The blocks lie back to back, each offset being the one before plus the fourth field:
        // 8+4=12, 12+6=18, 18+3=21. Record d, at offset 0, stands outside that chain.
        model.listing.records = {{"a", 8, 4, 4, 0x11}, {"b", 12, 10, 6, 0x22}, {"c", 18, 3, 3, 0x33},
                                 {"d", 0, 5, 5, 0x44}, {"e", 21, 7, 7, 0x55}};
        tree.entries = {{"b", "b", 10}, {"e", "e", 7}, {"f", "f", 2}, {"g\\", "g", 0, true}};
        plan.fate = {Fate::keep, Fate::replace, Fate::remove, Fate::keep, Fate::replace};
        // Parallel to the records: the index in plan.blocks of a replaced record's new block,
        // SIZE_MAX for records that get none.
        plan.block_of = {SIZE_MAX, 0, SIZE_MAX, SIZE_MAX, 1};
        // These are indexes into plan.blocks too, not into tree.entries, so they must follow any
        // reordering.
        plan.added = {2, 3};
        plan.blocks = {{0, BlockWant::lzo1x_kept}, {1, BlockWant::raw}, {2, BlockWant::smaller}, {3, BlockWant::raw}};
        // Position i of the new order names the old block that goes there. Every test of this
        // fixture therefore starts from the blocks g, e, b, f.
        reorder_blocks(plan, std::vector<size_t>{3, 1, 0, 2});
    }

    ArchiveModel model;
    SourceTree tree;
    RewritePlan plan;
};

TEST_F(RewritePlanTest, ReorderingMovesEveryBlockWithItsRecord)
{
    std::vector<size_t> entries;
    for (const FreshItem& b : plan.blocks)
        entries.push_back(b.entry);
    // Block i was made from entry i, so the entries now read exactly like the order that was asked
    // for.
    EXPECT_EQ(entries, (std::vector<size_t>{3, 1, 0, 2}));
    EXPECT_EQ(plan.blocks[2].want, BlockWant::lzo1x_kept);
    // Record b's block went from 0 to 2, while e's stayed at 1; SIZE_MAX must pass through
    // untouched. In the added list, f went from 2 to 3 and g from 3 to 0.
    EXPECT_EQ(plan.block_of, (std::vector<size_t>{SIZE_MAX, 2, SIZE_MAX, SIZE_MAX, 1}));
    EXPECT_EQ(plan.added, (std::vector<size_t>{3, 0}));
}

TEST_F(RewritePlanTest, NewRecordsKeepTheOriginalsOrderAndWordsWhereverTheBlocksLanded)
{
    // Each block's fields, in the order written: g, e, b, f.
    const std::vector<RecordFields> made = {
        {"g\\", 100, 0, 0}, {"e", 200, 7, 7}, {"b", 300, 10, 5}, {"f", 400, 2, 2}};
    // Record b takes offset 300 and sizes 10 and 5 from its new block but keeps its word 0x22.
    // Record c is gone, and f precedes g although g's block was written first; added records get
    // the word 0.
    const std::vector<RecordFields> in_place = {{"a", 8, 4, 4, 0x11}, {"b", 300, 10, 5, 0x22},
                                                {"d", 0, 5, 5, 0x44}, {"e", 200, 7, 7, 0x55},
                                                {"f", 400, 2, 2, 0},  {"g\\", 100, 0, 0, 0}};
    EXPECT_EQ(new_records(plan, model, made), in_place);

    // Moved kept records take their new offset; one at data_offset 0 stays.
    std::vector<RecordFields> moved = in_place;
    moved[0].data_offset = 50;
    // The offsets run parallel to the original records, and only kept ones use them: a moves to
    // 50, the zeros for b, c and e are ignored, and the 60 given for d has no effect.
    EXPECT_EQ(new_records(plan, model, made, std::vector<uint64_t>{50, 0, 0, 60, 0}), moved);
}

class ChangeLines : public RewriteReport {
public:
    void warning(std::string_view, std::string_view, std::string_view) override {}
    void problem(std::string_view, std::string_view, std::string_view) override {}
    void change(RecordChange change, std::string_view name) override
    {
        // The name arrives as a view, so the line stores its own copy.
        lines.push_back(std::string(change_name(change)) + " " + std::string(name));
    }
    std::vector<std::string> lines;
};

TEST_F(RewritePlanTest, ChangesComeInTheNewDirectorysOrderWithTheRemovedWhereTheyStood)
{
    ChangeLines report;
    // Kept records a and d give no line. The added names are reached through the reordered blocks:
    // added 3 leads to entry 2, f, and added 0 to entry 3, g with its backslash.
    report_changes(plan, model, tree, report);
    EXPECT_EQ(report.lines,
              (std::vector<std::string>{"replaced b", "removed c", "replaced e", "added f", "added g\\"}));
}

}  // namespace
}  // namespace db0
