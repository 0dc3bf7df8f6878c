// judge_archive over whole files, as every command loads them: archives as
// games and db0 pack lay them out, damaged ones that are still archives,
// the same cut short, and files of other kinds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archivebuild/archive_builder.h"
#include "inspect/archive_inspection.h"
#include "support/directory_first.h"
#include "support/foreign_files.h"
#include "support/game_archive.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"
#include "textout/diagnostics.h"

namespace db0 {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = ArchiveVerdict::Kind;
using namespace test;

// The directory after the data, as db0 pack writes it.
Bytes packed_archive()
{
    // The forty files grow from 2,000 to 3,950 bytes.
    ArchiveBuilder b;
    for (int i = 0; i < 40; ++i)
        b.add_file("maps\\level" + std::to_string(i) + ".bin", compressible(2000 + 50 * i), CompressionLevel::fast);
    return b.finish();
}

// Reads four bytes without a length check, so the image must still hold its archive header.
uint32_t directory_offset_of(const Bytes& image)
{
    return load_u32le(image.data() + DIRECTORY_OFFSET_AT);
}

// Works on its own copy, so the caller's image stays whole. `n` must not exceed the size, as
// resize() would then append zeros instead of cutting.
Bytes first(Bytes image, size_t n)
{
    image.resize(n);
    return image;
}

// Builds an archive header and one block header, zero but for the directory's offset and size,
// followed by `after`. The two headers take 28 bytes, so 1,000 bytes of noise make a file of
// 1,028.
Bytes headers(uint32_t directory_offset, uint32_t directory_size, const Bytes& after)
{
    Bytes a(ARCHIVE_HEADER_SIZE + BLOCK_HEADER_SIZE, 0);
    store_u32le(a.data() + DIRECTORY_OFFSET_AT, directory_offset);
    store_u32le(a.data() + ARCHIVE_HEADER_SIZE + 16, directory_size);
    a.insert(a.end(), after.begin(), after.end());
    return a;
}

// One file to judge and the verdict expected. `image` is a function, so each file is built only
// when its case runs.
struct Case {
    const char* name;
    std::function<Bytes()> image;
    Kind kind;
    std::string reason;  // exactly; "" for an archive, "*" for any
};

// Reasons quote figures that follow from the bytes. The text file starts with "Put the ", and its
// bytes 4 to 7, "the ", read as a little-endian number give 0x20656874, the 543,516,788 in its
// reason.
std::vector<Case> cases()
{
    return {
        // Archives, whole or damaged in their records.
        {"a game's archive: directory first, dead space, shared blocks", [] { return game_archive().image; },
         Kind::archive, ""},
        {"db0 pack's layout", packed_archive, Kind::archive, ""},
        {"an empty archive as db0 pack writes it", [] { return ArchiveBuilder().finish(); }, Kind::archive, ""},
        {"directory first, cut short in the records' bytes",
         [] {
             // The directory comes first in this layout, so losing the last 40 bytes harms only
             // stored data and the verdict stays `archive`.
             const GameArchive g = game_archive();
             return first(g.image, g.image.size() - 40);
         },
         Kind::archive, ""},
        {"records past directory_size after sound ones",
         [] {
             // The directory is written by hand: an empty record 0, the real record of after.txt,
             // and a third that loses its last 9 bytes. Two sound records before the damage are
             // enough for an archive.
             ArchiveBuilder b;
             b.add_file("after.txt", bytes("after"));
             std::vector<RecordFields> recs = {{}, b.records()[0], {"cut.bin", 8, 1, 1}};
             Bytes dir = serialize_directory(recs);
             dir.resize(dir.size() - 9);
             return b.finish_with_directory(dir);
         },
         Kind::archive, ""},
        {"a record whose bytes claim 4 GiB",
         [] { return directory_first({{"huge.bin", DATA_AT, 0xFFFFFFF0u, 0xFFFFFFF0u}}, bytes("x")); }, Kind::archive,
         ""},

        // Cut short.
        {"5 bytes", [] { return first(packed_archive(), 5); }, Kind::cut_short,
         "5 of the 28 or more bytes its headers need"},
        {"cut before the directory",
         [] { return first(packed_archive(), 1000); }, Kind::cut_short, "*"},
        {"cut inside the coded directory",
         [] {
             // Keeps the directory's block header and ten bytes of its coded data, so the cut
             // falls inside the directory rather than before it.
             const Bytes a = packed_archive();
             return first(a, directory_offset_of(a) + BLOCK_HEADER_SIZE + 10);
         },
         Kind::cut_short, "*"},
        {"directory_size past what the file can hold", [] { return headers(8, 1 << 20, bytes("\x12\x34")); },
         Kind::cut_short, "30 of the 21,871 or more bytes the directory needs"},

        // Other kinds of file.
        {"empty", [] { return Bytes{}; }, Kind::foreign, "the file is empty"},
        {"text", [] { return bytes("Put the mod's files in gamedata/ and run db0 update.\n"); }, Kind::foreign,
         "the directory would start at byte 543,516,788 of a 53-byte file"},
        {"a tar", [] { return tar_file(some_text_files()); }, Kind::foreign,
         "the directory would start at byte 1,949,197,677 of a 10,240-byte file"},
        {"a zip", [] { return zip_file(some_text_files()); }, Kind::foreign, "*"},
        {"directory block far past the end", [] { return headers(1 << 30, 0, noise(1000)); }, Kind::foreign,
         "the directory would start at byte 1,073,741,824 of a 1,028-byte file"},
        {"directory_size 0", [] { return headers(8, 0, {}); }, Kind::foreign,
         "the directory at byte 8 holds no record (its size is 0)"},
        {"a directory too short for record 0", [] { return ArchiveBuilder().finish_with_directory(bytes("abc")); },
         Kind::foreign, "*"},
        {"noise after valid headers", [] { return headers(8, 20000, noise(4096)); }, Kind::foreign, "*"},
    };
}

// Writes each case to a file and opens it as a command would. open_archive() must succeed for
// foreign and cut files too: what the file is shows in the verdict, not in the return value.
TEST(ArchiveVerdict, TellsArchivesFromFilesCutShortAndFilesOfOtherKinds)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write_file("archive", c.image());
        InspectedArchive archive;
        int error = 0;
        // A failure here ends the whole test, so the cases after it do not run.
        ASSERT_TRUE(open_archive(platform::Folder::current(), (dir.path() / "archive").string(), archive, error));
        EXPECT_EQ(archive.verdict.kind, c.kind) << archive.verdict.reason;
        // "*" still demands that some reason is given; an archive's must be exactly empty.
        if (c.reason != "*")
            EXPECT_EQ(archive.verdict.reason, c.reason);
        else
            EXPECT_FALSE(archive.verdict.reason.empty());
    }
}

// Here the directory follows the data, beyond the 1,000 bytes kept. The file must reach at least
// to the end of the directory's block header, so the figure needed is the directory's offset plus
// that header, taken from the uncut image.
TEST(ArchiveVerdict, CutShortSaysHowMuchTheFileHoldsOfWhatTheDirectoryNeeds)
{
    const Bytes a = packed_archive();
    ScratchDir dir;
    dir.write_file("archive", first(a, 1000));
    InspectedArchive archive;
    int error = 0;
    ASSERT_TRUE(open_archive(platform::Folder::current(), (dir.path() / "archive").string(), archive, error));
    EXPECT_EQ(archive.verdict.reason,
              "1,000 of the " + grouped(directory_offset_of(a) + BLOCK_HEADER_SIZE) + " or more bytes the directory needs");
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(archive.verdict.what(), "cut short");
}

}  // namespace
}  // namespace db0
