// A large record's expansion as a stream against its expansion whole: the
// stream gives a sound block's bytes, declines every other block having
// handed on no more than the whole expansion gives, and checking a record
// reports exactly what expanding it whole reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "archivebuild/archive_builder.h"
#include "format/archive_stream.h"
#include "format/record_contents.h"
#include "platform/platform.h"
#include "support/large_blocks.h"
#include "support/scratch_dir.h"

namespace db0 {
namespace {

using Bytes = std::vector<uint8_t>;
using Problems = std::vector<std::pair<std::string, std::string>>;

// The block appended to an archive, as record `big.bin`.
struct OnDisk {
    // Declared first, so destroyed last: members go in reverse order, and the archive is closed
    // before its folder goes.
    test::ScratchDir dir;
    ArchiveStream archive;
    DirectoryRecord record;
};

// Fills `d` rather than returning it, since ASSERT_TRUE can only be used in a function that
// returns void.
void write_archive(OnDisk& d, const test::LargeBlock& b)
{
    ArchiveBuilder builder;
    const uint32_t at = builder.append_bytes(b.block);
    builder.add_record({"big.bin", at, b.file_size, uint32_t(b.block.size())});
    d.dir.write_file("big.db0", builder.finish());
    int error = 0;
    d.archive = ArchiveStream::open(platform::Folder::current(), (d.dir.path() / "big.db0").string(), error);
    ASSERT_TRUE(d.archive.valid()) << error;
    // Built from the values given to the builder, not read back from the archive's directory, so
    // `at` must be the offset append_bytes returned.
    d.record = {"big.bin", at, b.file_size, uint32_t(b.block.size())};
}

// The callback holds a reference to `into`, which must outlive it. `what` is a view, so its text
// is copied into the pair.
RecordProblem collect(Problems& into)
{
    return [&into](std::string_view what, std::string reason) { into.emplace_back(what, std::move(reason)); };
}

TEST(RecordContents, TheStreamGivesWhatTheWholeExpansionGives)
{
    for (const test::LargeBlock& b : test::large_blocks()) {
        SCOPED_TRACE(b.name);
        OnDisk d;
        write_archive(d, b);
        // Without this, a block too small to stream would pass through the test and prove nothing
        // about streaming.
        ASSERT_TRUE(expands_as_stream(d.record, d.archive.size()));

        HeapBuffer input, output;
        Problems whole;
        // A damaged block still gives a length of 0 or more here, with its faults in `whole`; the
        // length must not be negative, as it ends the range copied below.
        const int64_t length = expand_record(d.archive, d.record, input, output, collect(whole));
        ASSERT_GE(length, 0);
        const Bytes expected(output.data(), output.data() + length);

        StreamBuffers buffers;
        Bytes streamed;
        const bool sound = stream_record(d.archive, d.record, buffers, [&](const uint8_t* p, size_t n) {
            streamed.insert(streamed.end(), p, p + n);
        });
        // An expansion without problems that ends short of the record's file size must be declined
        // too.
        EXPECT_EQ(sound, whole.empty() && uint64_t(length) == b.file_size);
        if (sound) {
            EXPECT_EQ(streamed, expected);
        } else {
            // Fatal, because std::equal below reads as many bytes of `expected` as were streamed.
            ASSERT_LE(streamed.size(), expected.size()) << "handed on more than the whole expansion gives";
            EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), expected.begin()));
        }

        // Uses `buffers` again as stream_record left them, even after a declined block. Comparing
        // the vectors holds the problems to the same order as well as the same words.
        Problems checked;
        HeapBuffer check_in, check_out;
        check_record(d.archive, d.record, buffers, check_in, check_out, collect(checked));
        EXPECT_EQ(checked, whole);
    }
}

TEST(RecordContents, OnlyLargeBlocksTheArchiveHoldsWholeExpandAsStreams)
{
    const uint32_t at = 8;
    // The archive ends at 400008, so a block of 400000 bytes at offset 8 just fits and one of
    // 400001 does not.
    const uint64_t archive = 8 + 400000;
    struct Case {
        std::string name;
        DirectoryRecord record;
        bool streams;
    };
    // Each record is name, offset, file size, block size. The 2000-byte blocks lie well inside the
    // archive, so only the file size decides those cases: from the threshold up to the expansion
    // bound, both included.
    const std::vector<Case> cases = {
        {"large, held whole", {"a", at, 1000000, 400000}, true},
        {"large, ending at the archive's last byte", {"a", at, 1000000, uint32_t(archive - at)}, true},
        {"large, one byte past the archive's end", {"a", at, 1000000, uint32_t(archive - at + 1)}, false},
        {"just below the threshold", {"a", at, uint32_t(STREAM_THRESHOLD_BYTES - 1), 2000}, false},
        {"at the threshold", {"a", at, uint32_t(STREAM_THRESHOLD_BYTES), 2000}, true},
        {"stored", {"a", at, 1000000, 1000000}, false},
        {"more than its block can expand to", {"a", at, uint32_t(lzo1x_expansion_bound(2000) + 1), 2000}, false},
        {"as much as its block can expand to", {"a", at, uint32_t(lzo1x_expansion_bound(2000)), 2000}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expands_as_stream(c.record, archive), c.streams) << c.name;
}

}  // namespace
}  // namespace db0
