// db0unpack run as a user runs it: in a scratch folder holding an archive
// built here, checking stdout byte for byte, the exit status, stderr, the
// whole resulting tree, and that nothing appears outside the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "archivebuild/archive_builder.h"
#include "support/directory_first.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using test::DATA_AT;
using test::directory_first;
using test::file;
using test::folder;
using test::TreeSnapshot;
using test::bytes;
using test::compressible;
using test::noise;
using test::text;

// What liblzo2 gives for a damaged block: the file holds exactly that.
std::vector<uint8_t> lzo_partial(const std::vector<uint8_t>& block, size_t file_size)
{
    std::vector<uint8_t> out(file_size);
    size_t len = file_size;
    // len goes in as the room in out and comes back as the number of bytes the block gave, so the
    // resize below drops the zeros that were never overwritten. The result code is ignored because
    // the block passed in is damaged on purpose and an error is expected.
    db0::expand_lzo1x_library(block.data(), block.size(), out.data(), &len);
    out.resize(len);
    return out;
}


// An archive with the header and the directory block, but the block's
// directory_size field set to `size` and no stream after it.
std::vector<uint8_t> archive_with_directory_size(uint32_t size, bool offset_past_end)
{
    // 8 bytes of archive header, with the directory's offset at byte 4, then a 20-byte block
    // header with directory_size in its last four bytes. With offset_past_end the offset is 1000
    // in a file of 28 bytes, so the size stored at byte 24 is not where the tool looks for it.
    std::vector<uint8_t> a(8 + 20, 0);
    store_u32le(a.data() + 4, offset_past_end ? 1000 : 8);
    store_u32le(a.data() + 8 + 16, size);
    return a;
}

struct Case {
    // The constructor lets a case leave out before_, which most cases don't need. Passing nullptr
    // for archive_ gives an empty std::function, which check_case tests before it writes an
    // archive.
    Case(const char* name_, std::function<std::vector<uint8_t>()> archive_, std::string out_, int status_,
         TreeSnapshot tree_, std::vector<std::string> err_contains_,
         std::function<void(const std::filesystem::path&)> before_ = {})
        : name(name_), archive(std::move(archive_)), out(std::move(out_)), status(status_), tree(std::move(tree_)),
          err_contains(std::move(err_contains_)), before(std::move(before_))
    {
    }
    // Only the pointer is kept, so the name has to outlive the case; string literals do.
    const char* name;
    std::function<std::vector<uint8_t>()> archive;  // nullptr: no archive at all
    std::string out;
    // In these cases 1 is the status of every run that found an archive, even when all its records
    // were written; 0 belongs to the missing archive.
    int status;
    TreeSnapshot tree;                      // the scratch folder, archive excluded
    std::vector<std::string> err_contains;  // empty: stderr must be empty
    std::function<void(const fs::path&)> before;  // sets up the folder
};

// The program gets no arguments and finds the archive by its fixed name in the working folder, so
// cwd alone decides what it reads and where gamedata appears.
test::ProgramResult run_db0unpack(const test::ScratchDir& dir)
{
    test::ProgramOptions opt;
    opt.cwd = dir.path();
    return test::run_program(DB0UNPACK_PATH, opt);
}

// Builds the folder once, runs the program `runs` times in it and compares the tree after the last
// run. Every run has to give the same stdout, stderr and status, so a case used with more than one
// run must not depend on being the first.
void check_case(const Case& c, int runs = 1)
{
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    if (c.archive)
        dir.write_file(ARCHIVE_NAME, c.archive());
    // Runs once, before the first run and not between runs, so a later run starts from what the
    // earlier one left behind.
    if (c.before)
        c.before(dir.path());
    for (int run = 0; run < runs; ++run) {
        const auto r = run_db0unpack(dir);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // An empty list demands a silent stderr. Otherwise each part only has to occur somewhere,
        // so further messages don't fail a case and the order of the parts is not checked.
        if (c.err_contains.empty()) {
            EXPECT_EQ(r.err, "");
        }
        for (const auto& part : c.err_contains)
            EXPECT_NE(r.err.find(part), std::string::npos) << "stderr lacks \"" << part << "\":\n" << r.err;
    }
    TreeSnapshot tree = test::snapshot_tree(dir.path());
    // The expected trees leave the archive out. With the missing archive there is no such entry,
    // and erasing an absent key does nothing.
    tree.erase(ARCHIVE_NAME);
    EXPECT_EQ(tree, c.tree);
    // The snapshot covers only the scratch folder, so a name such as ..\escape.txt that got out of
    // it would show up here and not in the tree.
    EXPECT_TRUE(dir.outside_entries().empty());
}

std::vector<Case> layout_cases()
{
    std::vector<Case> cases;
    cases.push_back({"missing archive", nullptr, "", 0, {}, {"db0unpack: gamedata.db0: opening the archive: No such file"}});
    cases.push_back({"only record 0",
                     [] {
                         ArchiveBuilder b;
                         return b.finish({}, "record zero");
                     },
                     "", 1, {}, {}});
    // The data is real and its offset is not 0, so nothing but its position as the first record
    // keeps it from being extracted. finish_with_directory takes the directory as given, which is
    // how a record with fields set gets to be record 0.
    cases.push_back({"record 0 with fields set is not extracted",
                     [] {
                         ArchiveBuilder b;
                         const uint32_t at = b.append_bytes(bytes("zero"));
                         const std::vector<RecordFields> recs = {{"first", at, 4, 4}};
                         return b.finish_with_directory(serialize_directory(recs));
                     },
                     "", 1, {}, {}});
    // Files that can't be an archive get one line on stderr, and the run
    // is as it always was.
    cases.push_back({"directory_size 0", [] { return archive_with_directory_size(0, false); }, "", 1, {},
                     {"db0unpack: gamedata.db0: not an archive of this kind: the directory at byte 8 holds no record "
                      "(its size is 0)\n"}});
    // The offset of 1000 plus the 20-byte block header makes the 1,020 bytes in the message, and 8
    // + 20 makes the 28 that are there. The size of 500 plays no part in the result.
    cases.push_back({"directory offset past the end reads as size 0", [] { return archive_with_directory_size(500, true); },
                     "", 1, {}, {"db0unpack: gamedata.db0: cut short: 28 of the 1,020 or more bytes the directory needs\n"}});
    cases.push_back({"empty archive file", [] { return std::vector<uint8_t>{}; }, "", 1, {},
                     {"db0unpack: gamedata.db0: not an archive of this kind: the file is empty\n"}});
    // One record has data_offset 0 and the other a refused name, so no record gets as far as
    // writing. The empty tree shows that gamedata is made only when a record needs it, not at the
    // start of the run.
    cases.push_back({"all records skipped or refused create no gamedata",
                     [] {
                         ArchiveBuilder b;
                         b.add_record({"skipped.txt", 0, 3, 3});
                         b.add_file("..\\escape.txt", bytes("x"));
                         return b.finish();
                     },
                     "", 1, {}, {"..\\escape.txt: refused"}});
    return cases;
}

// Names use backslashes in the archive and in the progress lines, which repeat them unchanged,
// while the expected trees hold the paths after splitting, joined with slashes.
std::vector<Case> name_cases()
{
    std::vector<Case> cases;
    cases.push_back({"nested names",
                     [] {
                         ArchiveBuilder b;
                         b.add_file("maps\\north\\level1.bin", bytes("level one"));
                         b.add_file("maps\\north\\level2.bin", bytes("level two"));
                         b.add_file("readme.txt", bytes("hello"));
                         return b.finish();
                     },
                     "maps\\north\\level1.bin...OK\nmaps\\north\\level2.bin...OK\nreadme.txt...OK\n", 1,
                     {{"gamedata", folder()},
                      {"gamedata/maps", folder()},
                      {"gamedata/maps/north", folder()},
                      {"gamedata/maps/north/level1.bin", file("level one")},
                      {"gamedata/maps/north/level2.bin", file("level two")},
                      {"gamedata/readme.txt", file("hello")}},
                     {}});
    cases.push_back({"trailing, leading and doubled backslashes",
                     [] {
                         ArchiveBuilder b;
                         b.add_file("saves\\", bytes("ignored"));
                         b.add_file("\\lead.txt", bytes("L"));
                         b.add_file("a\\\\b.txt", bytes("B"));
                         return b.finish();
                     },
                     "saves\\...OK\n\\lead.txt...OK\na\\\\b.txt...OK\n", 1,
                     {{"gamedata", folder()},
                      {"gamedata/saves", folder()},
                      {"gamedata/lead.txt", file("L")},
                      {"gamedata/a", folder()},
                      {"gamedata/a/b.txt", file("B")}},
                     {}});
    // A last component of "." names no file, so z\. makes only the folder z, and the empty name
    // makes nothing. Their progress lines look odd but are exact: z\. followed by ...OK gives
    // z\....OK.
    cases.push_back({"dot components add nothing",
                     [] {
                         ArchiveBuilder b;
                         b.add_file(".\\x\\.\\y.txt", bytes("Y"));
                         b.add_file("z\\.", bytes("no file"));
                         b.add_file("", bytes("no file either"));
                         return b.finish();
                     },
                     ".\\x\\.\\y.txt...OK\nz\\....OK\n...OK\n", 1,
                     {{"gamedata", folder()},
                      {"gamedata/x", folder()},
                      {"gamedata/x/y.txt", file("Y")},
                      {"gamedata/z", folder()}},
                     {}});
    // A name is refused as a whole before anything is made for it: a\..\..\x leaves no folder a
    // behind, though its first component is harmless. Refusal also suppresses the progress line,
    // unlike a failed write, which still prints one.
    cases.push_back({"parent, slash and colon components are refused without a line",
                     [] {
                         ArchiveBuilder b;
                         b.add_file("..\\up.txt", bytes("1"));
                         b.add_file("a\\..\\..\\x", bytes("2"));
                         b.add_file("a/b", bytes("3"));
                         b.add_file("C:\\x", bytes("4"));
                         b.add_file("after.txt", bytes("kept"));
                         return b.finish();
                     },
                     "after.txt...OK\n", 1,
                     {{"gamedata", folder()}, {"gamedata/after.txt", file("kept")}},
                     {"db0unpack: ..\\up.txt: refused: name has a \"..\" component", "a/b: refused", "C:\\x: refused"}});
    cases.push_back({"bytes 0x80..0xFF and control bytes in names are kept",
                     [] {
                         ArchiveBuilder b;
                         // A hex escape takes in every hex digit after it, so each one here has to
                         // be followed by a character that is not one: a backslash, t or a dot.
                         // The bytes must reach stdout and the file system unconverted; they are
                         // not valid UTF-8.
                         b.add_file("\x81\\\xE9t\xE9.txt", bytes("e"));
                         return b.finish();
                     },
                     "\x81\\\xE9t\xE9.txt...OK\n", 1,
                     {{"gamedata", folder()}, {"gamedata/\x81", folder()}, {"gamedata/\x81/\xE9t\xE9.txt", file("e")}},
                     {}});
    // The folder part of the skipped name must not appear either, so the offset has to be tested
    // before any folder is made.
    cases.push_back({"data_offset 0 prints and creates nothing, later records still extracted",
                     [] {
                         ArchiveBuilder b;
                         b.add_record({"skipped\\file.txt", 0, 3, 3});
                         b.add_file("kept.txt", bytes("k"));
                         return b.finish();
                     },
                     "kept.txt...OK\n", 1, {{"gamedata", folder()}, {"gamedata/kept.txt", file("k")}}, {}});
    return cases;
}

std::vector<Case> content_cases()
{
    std::vector<Case> cases;
    // The expected files come from calling compressible and noise again with the same sizes, so
    // both have to return the same bytes for the same argument.
    cases.push_back({"stored and LZO1X at both levels, byte for byte",
                     [] {
                         ArchiveBuilder b;
                         b.add_file("fast.txt", compressible(100000), CompressionLevel::fast);
                         b.add_file("best.txt", compressible(70000), CompressionLevel::best);
                         b.add_file("noise.bin", noise(50000), CompressionLevel::fast);  // stays raw
                         b.add_file("raw.txt", compressible(3000));
                         return b.finish();
                     },
                     "fast.txt...OK\nbest.txt...OK\nnoise.bin...OK\nraw.txt...OK\n", 1,
                     {{"gamedata", folder()},
                      {"gamedata/fast.txt", file(text(compressible(100000)))},
                      {"gamedata/best.txt", file(text(compressible(70000)))},
                      {"gamedata/noise.bin", file(text(noise(50000)))},
                      {"gamedata/raw.txt", file(text(compressible(3000)))}},
                     {}});
    // Equal sizes mean stored, even where the bytes would read as LZO1X.
    const auto block = lzo1x_compress(compressible(5000));
    // block is captured by value because the archive is built in check_case, after content_cases
    // has returned; a reference would dangle by then.
    cases.push_back({"equal sizes are stored even when the bytes are a valid LZO1X block",
                     [block] {
                         ArchiveBuilder b;
                         const uint32_t at = b.append_bytes(block);
                         // file_size is the block's own length and not the 5000 bytes it expands
                         // to. The expected file is therefore the block itself, and a tool that
                         // guessed the format from the bytes would write something else.
                         b.add_record({"looks-compressed.bin", at, uint32_t(block.size()), uint32_t(block.size())});
                         return b.finish();
                     },
                     "looks-compressed.bin...OK\n", 1,
                     {{"gamedata", folder()}, {"gamedata/looks-compressed.bin", file(text(block))}},
                     {}});
    cases.push_back({"empty files, stored and as an LZO1X block of nothing",
                     [] {
                         ArchiveBuilder b;
                         b.add_file("empty.txt", {});
                         // Even an empty LZO1X stream carries an end marker, so stored_size is
                         // above 0 while file_size is 0. The sizes differ and the record takes the
                         // expanding path with no room for output, whereas empty.txt has equal
                         // sizes and is stored.
                         const auto nothing = lzo1x_compress({});
                         const uint32_t at = b.append_bytes(nothing);
                         b.add_record({"empty.lzo", at, 0, uint32_t(nothing.size())});
                         return b.finish();
                     },
                     "empty.txt...OK\nempty.lzo...OK\n", 1,
                     {{"gamedata", folder()}, {"gamedata/empty.txt", file("")}, {"gamedata/empty.lzo", file("")}},
                     {}});
    // The text is 19 bytes long and both sizes say 19, so it is stored. The record finds it by its
    // absolute offset, DATA_AT, whichever side of the directory it lies on.
    cases.push_back({"directory block before the data",
                     [] { return directory_first({{"late.txt", DATA_AT, 19, 19}}, bytes("after the directory")); },
                     "late.txt...OK\n", 1, {{"gamedata", folder()}, {"gamedata/late.txt", file("after the directory")}}, {}});
    return cases;
}

// Faults the tool mends: each is reported on stderr, the rest of the run
// goes on, and stdout and the status stay as they would be.
std::vector<Case> fault_cases()
{
    std::vector<Case> cases;
    // x is already a file when x\y needs it as a folder. The tree has neither gamedata/y nor a
    // changed x, so the failed record must not fall back to the folder above. Its progress line
    // still appears, and z shows that the run goes on.
    cases.push_back({"a file name later used as a folder: the later file is not written above",
                     [] {
                         ArchiveBuilder b;
                         b.add_file("x", bytes("file x"));
                         b.add_file("x\\y", bytes("would land in gamedata"));
                         b.add_file("z", bytes("z"));
                         return b.finish();
                     },
                     "x...OK\nx\\y...OK\nz...OK\n", 1,
                     {{"gamedata", folder()}, {"gamedata/x", file("file x")}, {"gamedata/z", file("z")}},
                     {"db0unpack: x\\y: creating folder x: Not a directory"}});
    // Each record fails on its own and is reported on its own. The user's file keeps its contents,
    // and neither a.txt nor b appears in the run folder in place of gamedata.
    cases.push_back({"gamedata is a plain file: nothing is written anywhere",
                     [] {
                         ArchiveBuilder b;
                         b.add_file("a.txt", bytes("a"));
                         b.add_file("b\\c.txt", bytes("c"));
                         return b.finish();
                     },
                     "a.txt...OK\nb\\c.txt...OK\n", 1, {{"gamedata", file("user's file")}},
                     {"db0unpack: a.txt: creating folder gamedata: Not a directory", "b\\c.txt: creating folder gamedata"},
                     [](const fs::path& p) { test::ScratchDir::write_file_at(p / "gamedata", bytes("user's file")); }});
    cases.push_back({"records running past directory_size: the ones before are extracted",
                     [] {
                         ArchiveBuilder b;
                         b.add_file("first.txt", bytes("1"));
                         // Record 0 has to be put in by hand here, because the directory is handed
                         // over ready made; without it first.txt would be record 0 and be skipped.
                         const std::vector<RecordFields> recs = {{"", 0, 0, 0}, b.records()[0]};
                         // Record 0 takes 17 bytes and first.txt 9 + 17 = 26, so the broken record
                         // starts at byte 43. The 7 bytes of the tail bring the directory to 50,
                         // the two numbers in the expected message.
                         auto dir = serialize_directory(recs);
                         const std::string tail = "cut\\off";  // a name without its terminator
                         dir.insert(dir.end(), tail.begin(), tail.end());
                         return b.finish_with_directory(dir);
                     },
                     "first.txt...OK\n", 1, {{"gamedata", folder()}, {"gamedata/first.txt", file("1")}},
                     {"db0unpack: gamedata.db0: reading the directory: the record at byte 43 runs past the end of the directory (50 bytes)"}});
    // The data comes last in this layout, so the archive ends 4 bytes into a block of 10 and 6
    // zeros make up the rest. The expected string is given its length of 10 because a plain
    // literal would stop at the first zero byte.
    cases.push_back({"a stored block cut short is padded with zeros to its size",
                     [] { return directory_first({{"short.bin", DATA_AT, 10, 10}}, bytes("abcd")); },
                     "short.bin...OK\n", 1, {{"gamedata", folder()}, {"gamedata/short.bin", file(std::string("abcd\0\0\0\0\0\0", 10))}},
                     {"db0unpack: short.bin: reading stored bytes: the archive ends after 4 bytes of 10; the rest is zeros"}});
    const auto damaged = [] {
        auto block = lzo1x_compress(compressible(20000));
        // XOR with 0xFF changes the byte whatever its value, so the block is sure to differ from a
        // good one.
        block[block.size() / 2] ^= 0xFF;
        block.resize(block.size() - 3);  // loses the end marker
        return block;
    }();
    // How much a damaged block gives is up to the library, so the expected file is computed by
    // lzo_partial from the same block and size instead of being written out here. For the same
    // reason the message is matched only up to the error code.
    cases.push_back({"a damaged LZO1X block is reported and what it gave is written",
                     [damaged] {
                         ArchiveBuilder b;
                         const uint32_t at = b.append_bytes(damaged);
                         b.add_record({"damaged.txt", at, 20000, uint32_t(damaged.size())});
                         b.add_file("next.txt", bytes("next"));
                         return b.finish();
                     },
                     "damaged.txt...OK\nnext.txt...OK\n", 1,
                     {{"gamedata", folder()}, {"gamedata/damaged.txt", file(text(lzo_partial(damaged, 20000)))},
                      {"gamedata/next.txt", file("next")}},
                     {"db0unpack: damaged.txt: expanding the LZO1X block: damaged block (LZO error"}});
    return cases;
}

TEST(Extract, ArchiveLayouts)
{
    // check_case uses EXPECT checks, which record a failure and carry on, so one run reports every
    // failing case, each under its name from SCOPED_TRACE. The other tests over case lists work
    // the same way.
    for (const auto& c : layout_cases())
        check_case(c);
}

TEST(Extract, Names)
{
    for (const auto& c : name_cases())
        check_case(c);
}

TEST(Extract, Contents)
{
    for (const auto& c : content_cases())
        check_case(c);
}

TEST(Extract, MendedFaults)
{
    for (const auto& c : fault_cases())
        check_case(c);
}

// A second run overwrites every extracted file, leaves the folders, and
// keeps what the user added.
TEST(Extract, RunningTwiceOverwritesAndKeepsTheRest)
{
    const Case c{"running twice",
                 [] {
                     ArchiveBuilder b;
                     b.add_file("dir\\a.txt", bytes("archive a"), CompressionLevel::fast);
                     b.add_file("b.txt", compressible(5000), CompressionLevel::fast);
                     return b.finish();
                 },
                 "dir\\a.txt...OK\nb.txt...OK\n", 1,
                 {{"gamedata", folder()},
                  {"gamedata/dir", folder()},
                  {"gamedata/dir/a.txt", file("archive a")},
                  {"gamedata/dir/mine.txt", file("user's own")},
                  {"gamedata/b.txt", file(text(compressible(5000)))}},
                 {},
                 [](const fs::path& p) {
                     // The old text is 22 bytes and the archive's is 9, so writing over the start
                     // without cutting the file down would leave 13 old bytes at its end.
                     test::ScratchDir::write_file_at(p / "gamedata/dir/a.txt", bytes("an older, longer a.txt"));
                     // No record names this file, so it must come through both runs unchanged, in
                     // a folder the archive also writes to.
                     test::ScratchDir::write_file_at(p / "gamedata/dir/mine.txt", bytes("user's own"));
                 }};
    // The first run replaces the older a.txt and creates b.txt; the second has to replace both of
    // the program's own files and print the same lines.
    check_case(c, 2);
}

}  // namespace
}  // namespace db0
