// A run on several threads against the one-thread run, on many random
// archives with and without path conflicts, with stored bytes in directory
// order and out of it, over fresh and already filled output folders,
// keeping existing files or not: the progress lines, the problems, the
// status and the tree must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "extract/extraction.h"
#include "extract/write_order.h"
#include "archivebuild/archive_builder.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"
#include "support/test_system.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;

// What the run left: as db0unpack would print it, and the tree.
struct Outcome {
    std::string out, err;
    int status = -1;
    test::TreeSnapshot tree;
};

enum class Before { nothing, empty_folder, linked_folder };

// Every report call as a line, in the order they came: the progress lines
// as db0unpack prints them, problems, kept files and the ends of records
// together, so that their order is compared too.
class ShowingReport final : public ExtractionReport {
public:
    explicit ShowingReport(Outcome& o) : o_(o) {}
    void record_started(const DirectoryRecord& record) override
    {
        o_.out.append(record.name);
        o_.out += "...OK\n";
    }
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        o_.err += "db0unpack: " + std::string(subject) + ": " + std::string(what) + ": " + std::string(reason) + "\n";
    }
    void file_kept(const DirectoryRecord& record) override { o_.err += "kept: " + std::string(record.name) + "\n"; }
    void record_over(const DirectoryRecord& record, bool failed) override
    {
        o_.err += (failed ? "failed: " : "over: ") + std::string(record.name) + "\n";
    }

private:
    Outcome& o_;
};

Outcome run(const std::vector<uint8_t>& archive, unsigned jobs, Before before, bool keep)
{
    test::ScratchDir dir;
    dir.write_file(ARCHIVE_NAME, archive);
    if (before != Before::nothing)
        fs::create_directory(dir.path() / OUTPUT_FOLDER);
    if (before == Before::linked_folder) {
        // Two names, one folder: records that look distinct are not. (A
        // system without links, wine's, leaves "gamedata" holding "a".)
        fs::create_directory(dir.path() / OUTPUT_FOLDER / "a");
        test::make_folder_link("a", dir.path() / OUTPUT_FOLDER / "b");
    }
    int error = 0;
    const platform::Folder start = platform::open_folder(dir.path().string(), {}, error);
    Outcome o;
    {
        ShowingReport report(o);
        ExtractOptions options;
        options.start_dir = &start;
        options.jobs = jobs;
        options.keep = keep;
        o.status = run_extraction(options, report);
    }
    o.tree = test::snapshot_tree(dir.path() / OUTPUT_FOLDER);
    return o;
}

struct RandomArchive {
    std::vector<uint8_t> image;
    bool order_free = false;
};

// The same archive with the records' stored bytes in another order, so that
// directory order and offset order differ: workers take batches lowest
// offset first.
ArchiveBuilder shuffle_data(ArchiveBuilder& b, std::mt19937& rng)
{
    const std::vector<uint8_t>& image = b.image();
    std::vector<size_t> order(b.records().size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::shuffle(order.begin(), order.end(), rng);
    ArchiveBuilder shuffled;
    std::vector<RecordFields> moved = b.records();
    for (size_t i : order) {
        RecordFields& r = moved[i];
        if (r.data_offset < ARCHIVE_HEADER_SIZE || uint64_t(r.data_offset) + r.stored_size > image.size())
            continue;  // nowhere, or past the end
        r.data_offset = shuffled.append_bytes({image.data() + r.data_offset, r.stored_size});
    }
    for (RecordFields& r : moved)
        shuffled.add_record(std::move(r));
    return shuffled;
}

// Names from a small vocabulary collide often: the same file twice, a file
// where another record has a folder. With `distinct`, every file name is
// unique and no file is a folder, so only the faults in the data remain.
RandomArchive random_archive(std::mt19937& rng, bool distinct, bool shuffled)
{
    // Where letter case is folded, "A" is "a": the distinct names take "d".
    static const char* const PARTS[] = {"a", "b", "c", platform::NAMES_FOLD_CASE ? "d" : "A", ".", "", "..", "x:y", "d/e", "f"};
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    ArchiveBuilder b;
    const unsigned records = 1 + pick(300);
    std::set<std::string> used;
    for (unsigned i = 0; i < records; ++i) {
        std::string name;
        if (distinct) {
            // Distinct paths, but "a\\1\\n7" and "b\\1\\n7" meet where b links to a.
            do
                name = std::string(PARTS[pick(4)]) + "\\" + std::to_string(pick(5)) + "\\n" + std::to_string(pick(40));
            while (!used.insert(name).second);
        } else {
            for (unsigned depth = pick(4); depth > 0; --depth)
                name += std::string(PARTS[pick(10)]) + "\\";
            name += PARTS[pick(6)];
        }
        std::vector<uint8_t> contents(pick(16) == 0 ? pick(70000) : pick(300));
        const uint8_t salt = uint8_t(rng());
        for (size_t k = 0; k < contents.size(); ++k)
            contents[k] = uint8_t(k % 7 == 0 ? k * 131 + salt : k / 9);
        switch (pick(8)) {
        case 0:  // bytes past the end of the archive, or nowhere
            b.add_record({name, pick(2) ? 0u : 0x7FFFFFF0u, uint32_t(contents.size()), uint32_t(contents.size())});
            break;
        case 1: {  // a block that is not what its sizes say
            const uint32_t at = b.append_bytes(contents);
            b.add_record({name, at, uint32_t(contents.size() + 1 + pick(1000)), uint32_t(contents.size())});
            break;
        }
        case 2:
        case 3:
            b.add_file(name, contents, CompressionLevel::fast);
            break;
        default:
            b.add_file(name, contents);
        }
    }
    if (shuffled)
        b = shuffle_data(b, rng);
    RandomArchive a;
    std::vector<DirectoryRecord> view;
    for (const RecordFields& r : b.records())
        if (r.data_offset != 0)
            view.push_back({r.name, r.data_offset, r.file_size, r.stored_size, 0, 0});
    a.order_free = order_free(view);
    a.image = b.finish();
    return a;
}

TEST(ParallelExtraction, SameOutcomeAsOneThread)
{
    std::mt19937 rng(2024);
    size_t free_archives = 0, conflicting = 0;
    // Under wine every file costs many times what it costs on Linux: half
    // the rounds there still meet both kinds of archive often.
    const int rounds = platform::WINDOWS ? 60 : 120;
    for (int round = 0; round < rounds; ++round) {
        const RandomArchive a = random_archive(rng, round % 2 == 0, round % 3 == 1);
        (a.order_free ? free_archives : conflicting) += 1;
        const Before before = round % 3 == 0 ? Before::empty_folder : round % 5 == 0 ? Before::linked_folder : Before::nothing;
        const bool keep = round % 4 == 1;
        const Outcome one = run(a.image, 1, before, keep);
        for (unsigned jobs : {4u, 0u}) {
            const Outcome many = run(a.image, jobs, before, keep);
            ASSERT_EQ(many.out, one.out) << "round " << round << ", jobs " << jobs;
            ASSERT_EQ(many.err, one.err) << "round " << round << ", jobs " << jobs;
            ASSERT_EQ(many.status, one.status) << "round " << round;
            ASSERT_EQ(many.tree, one.tree) << "round " << round << ", jobs " << jobs;
        }
    }
    // Both kinds came up, so both ways of running were compared.
    EXPECT_GT(free_archives, size_t(rounds / 4));
    EXPECT_GT(conflicting, size_t(rounds / 4));
}

}  // namespace
}  // namespace db0
