// The compression pipeline hands out every file as pack_entry makes it
// alone, in order, whatever the threads, the budget and the mix of sizes,
// and keeps its memory below the budget plus the largest file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pack/compression_pipeline.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"

namespace db0 {
namespace {

using namespace test;

struct FileShape {
    uint64_t size;
    bool compresses;
};

// Sizes as the schedule tells them apart: small files, ones of a quarter
// and of half a 4 MiB budget (which wait for memory), and ones too large
// to fit beside the others in it (which go past it, early or in turn).
std::vector<FileShape> mixed_sizes()
{
    std::vector<FileShape> shapes;
    const auto add = [&](uint64_t size, bool compresses) { shapes.push_back({size, compresses}); };
    add(3 << 20, true);  // too large, first: taken in turn
    for (int i = 0; i < 40; ++i)
        add(uint64_t(i * 97 % 5000), i % 3 != 0);
    add(600 << 10, false);
    add(0, true);
    add(1100 << 10, true);
    for (int i = 0; i < 25; ++i)
        add(uint64_t(20000 + i * 7919 % 300000), i % 2 == 0);
    add(2500 << 10, false);  // too large, after small ones: may go early
    for (int i = 0; i < 40; ++i)
        add(uint64_t(i * 131 % 3000), true);
    add(4 << 20, true);  // the last: goes early, far ahead of its turn
    return shapes;
}

class CompressionPipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<FileShape> shapes = mixed_sizes();
        for (size_t i = 0; i < shapes.size(); ++i) {
            PackEntry e;
            e.path = "f" + std::to_string(1000 + i);
            e.name = e.path;
            e.size = shapes[i].size;
            dir_.write_file(e.path, shapes[i].compresses ? compressible(size_t(e.size))
                                                        : noise(size_t(e.size), uint32_t(i + 1)));
            entries_.push_back(e);
        }
        PackEntry folder;
        folder.name = folder.path = "empty\\";
        folder.folder_only = true;
        entries_.insert(entries_.begin() + 10, folder);
        int error = 0;
        root_ = platform::open_folder(dir_.path().string(), {.list = true}, error);
        ASSERT_TRUE(root_.valid()) << error;
    }

    uint64_t largest_cost() const
    {
        uint64_t most = 0;
        for (const PackEntry& e : entries_)
            most = std::max(most, compression_cost(e.size));
        return most;
    }

    ScratchDir dir_;
    std::vector<PackEntry> entries_;
    platform::Folder root_;
};

struct Packed {
    std::vector<uint8_t> bytes;
    bool compressed;
    std::string failure;

    bool operator==(const Packed&) const = default;
};

Packed packed(const PackedFile& f)
{
    const auto b = f.bytes();
    return {{b.begin(), b.end()}, f.compressed, f.failure.what + f.failure.reason};
}

TEST_F(CompressionPipelineTest, HandsOutEveryFileAsPackedAloneWhateverTheThreadsAndBudget)
{
    std::vector<Packed> alone;
    for (const PackEntry& e : entries_)
        alone.push_back(packed(pack_entry(root_, e, false, CompressionLevel::fast)));
    ASSERT_TRUE(alone[0].compressed);

    struct Run {
        unsigned threads;
        uint64_t budget;
    };
    const Run runs[] = {
        {1, COMPRESSION_MEMORY_BUDGET}, {2, COMPRESSION_MEMORY_BUDGET}, {8, COMPRESSION_MEMORY_BUDGET},
        {3, 4 << 20},                   {16, 4 << 20},                  {16, 9 << 20},
        {5, 0},  // one file at a time, the one due next
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(std::to_string(run.threads) + " threads, budget " + std::to_string(run.budget));
        CompressionPipeline pipeline(root_, entries_, false, CompressionLevel::fast, run.threads, run.budget);
        for (size_t i = 0; i < entries_.size(); ++i)
            ASSERT_EQ(packed(pipeline.take(i)), alone[i]) << entries_[i].path;
        EXPECT_LE(pipeline.figures().peak_memory, run.budget + largest_cost());
    }
}

TEST_F(CompressionPipelineTest, HandsOnAFailureInItsPlaceAndGoesOn)
{
    // The scan saw more bytes than the file holds now.
    const size_t changed = entries_.size() - 3;
    entries_[changed].size += 10;
    for (const unsigned threads : {1u, 4u}) {
        CompressionPipeline pipeline(root_, entries_, false, CompressionLevel::fast, threads, 4 << 20);
        for (size_t i = 0; i < entries_.size(); ++i) {
            const PackedFile f = pipeline.take(i);
            EXPECT_EQ(f.failure.what.empty(), i != changed) << entries_[i].path;
        }
    }
}

TEST_F(CompressionPipelineTest, StopsWhenTheWriterGivesUp)
{
    // The writer gives up after a few files (a write failed): the workers
    // stop, and the files they made go with the pipeline.
    CompressionPipeline pipeline(root_, entries_, false, CompressionLevel::fast, 8, 4 << 20);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(pipeline.take(i).failure.what.empty());
}

}  // namespace
}  // namespace db0
