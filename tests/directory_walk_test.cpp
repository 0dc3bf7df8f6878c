// The walk over decoded directory records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/archive_format.h"
#include "archivebuild/archive_builder.h"

namespace db0 {
namespace {

struct Seen {
    std::string name;
    uint32_t data_offset, file_size, stored_size;
    size_t index;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> walk(std::span<const uint8_t> dir, WalkResult* result = nullptr, bool all = false)
{
    std::vector<Seen> seen;
    auto visit = [&](const DirectoryRecord& r) {
        seen.push_back({std::string(r.name), r.data_offset, r.file_size, r.stored_size, r.index});
        return true;
    };
    const WalkResult res = all ? walk_records(dir, visit) : walk_directory(dir, visit);
    if (result)
        *result = res;
    return seen;
}

TEST(DirectoryWalk, SkipsRecordZeroAndRecordsWithoutData)
{
    const std::vector<RecordFields> records = {
        {"record zero is never extracted", 99, 5, 5},
        {"a", 100, 1, 1},
        {"skipped", 0, 7, 7},
        {"", 200, 0, 0},
        {"b\\c", 300, 10, 4},
    };
    const auto dir = serialize_directory(records);
    WalkResult res;
    const auto seen = walk(dir, &res);
    const std::vector<Seen> expected = {{"a", 100, 1, 1, 1}, {"", 200, 0, 0, 3}, {"b\\c", 300, 10, 4, 4}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(res.complete);
    EXPECT_EQ(res.records, 3u);
    EXPECT_EQ(walk(dir, nullptr, true).size(), 4u) << "walk_records also hands on data_offset 0";
}

TEST(DirectoryWalk, EmptyNameTakesSeventeenBytes)
{
    const auto dir = serialize_directory(std::vector<RecordFields>{{"", 0, 0, 0}, {"", 1, 2, 3}});
    ASSERT_EQ(dir.size(), 34u);
    WalkResult res;
    EXPECT_EQ(walk(dir, &res), (std::vector<Seen>{{"", 1, 2, 3, 1}}));
    EXPECT_TRUE(res.complete);
}

TEST(DirectoryWalk, OnlyRecordZeroYieldsNothing)
{
    const auto dir = serialize_directory(std::vector<RecordFields>{{"root", 1, 1, 1}});
    WalkResult res;
    EXPECT_TRUE(walk(dir, &res).empty());
    EXPECT_TRUE(res.complete);
    EXPECT_TRUE(walk({}, &res).empty());
    EXPECT_TRUE(res.complete);
}

// A directory whose records do not end exactly at its size: the walk stops
// at the first record that does not fit, never reading past the buffer.
TEST(DirectoryWalk, StopsAtTheFirstRecordThatDoesNotFit)
{
    const auto good = serialize_directory(std::vector<RecordFields>{{"", 0, 0, 0}, {"a", 1, 1, 1}, {"bb", 2, 2, 2}});
    struct Case {
        const char* what;
        size_t keep;        // bytes of `good` kept
        std::string extra;  // bytes appended after them
        size_t records;     // records handed on
        size_t stop_at;
    };
    const std::vector<Case> cases = {
        {"last record's fields cut short", good.size() - 1, "", 1, 35},
        {"last record's name without terminator", 35 + 1, "", 1, 35},
        {"trailing bytes after the last record", good.size(), "xyz", 2, good.size()},
        {"trailing zero byte", good.size(), std::string(1, '\0'), 2, good.size()},
        {"record zero does not fit", 10, "", 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> dir(good.begin(), good.begin() + long(c.keep));
        dir.insert(dir.end(), c.extra.begin(), c.extra.end());
        // Copy into an exactly sized heap block so that the sanitizer sees
        // any read past it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[dir.size()]);
        std::copy(dir.begin(), dir.end(), exact.get());
        WalkResult res;
        const auto seen = walk({exact.get(), dir.size()}, &res);
        EXPECT_EQ(seen.size(), c.records) << c.what;
        EXPECT_FALSE(res.complete) << c.what;
        EXPECT_EQ(res.stop_at, c.stop_at) << c.what;
    }
}

TEST(DirectoryWalk, VisitorCanStopTheWalk)
{
    const auto dir = serialize_directory(std::vector<RecordFields>{{"", 0, 0, 0}, {"a", 1, 1, 1}, {"b", 2, 2, 2}});
    size_t calls = 0;
    walk_directory(dir, [&](const DirectoryRecord&) { return ++calls < 1; });
    EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace db0

namespace db0 {
namespace {

// The walk in steps, as a mount takes the records while the directory is
// decoded: however the steps fall, the same records and the same end as
// one walk over the whole, and never a byte read past what a step allows.
TEST(DirectoryWalk, InStepsWalksAsInOne)
{
    const auto good = serialize_directory(std::vector<RecordFields>{
        {"zero", 9, 9, 9}, {"a", 1, 1, 1}, {"", 2, 2, 2}, {"skipped", 0, 5, 5}, {"b\\c", 3, 10, 4}});
    std::vector<std::vector<uint8_t>> directories = {good, {}, serialize_directory(std::vector<RecordFields>{{"z", 1, 1, 1}})};
    // Cut inside a name, inside the fields, inside record 0.
    for (const size_t keep : {good.size() - 3, good.size() - 20, size_t(3)})
        directories.emplace_back(good.begin(), good.begin() + long(keep));
    for (const auto& dir : directories) {
        WalkResult whole;
        const auto expected = walk(dir, &whole, true);
        for (const size_t step : {size_t(1), size_t(5), size_t(17), size_t(64)}) {
            SCOPED_TRACE("directory of " + std::to_string(dir.size()) + " bytes, steps of " + std::to_string(step));
            // Bytes past a step are poison, so a read of them shows.
            std::vector<uint8_t> growing(dir.size(), 0xFF);
            RecordWalker walker(growing);
            std::vector<Seen> seen;
            const auto visit = [&](const DirectoryRecord& r) {
                seen.push_back({std::string(r.name), r.data_offset, r.file_size, r.stored_size, r.index});
                return true;
            };
            for (size_t at = 0;;) {
                at = std::min(dir.size(), at + step);
                std::copy(dir.begin(), dir.begin() + long(at), growing.begin());
                const bool going = walker.advance(at, visit);
                if (at == dir.size()) {
                    EXPECT_FALSE(going) << "the walk is over once the whole directory was there";
                    break;
                }
            }
            EXPECT_EQ(seen, expected);
            EXPECT_EQ(walker.result().records, whole.records);
            EXPECT_EQ(walker.result().complete, whole.complete);
            EXPECT_EQ(walker.result().stop_at, whole.stop_at);
        }
    }
}

}  // namespace
}  // namespace db0
