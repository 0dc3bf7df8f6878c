// db0 list and db0 verify on a good archive and on damaged ones.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include "support/db0_test_support.h"
#include "support/directory_first.h"
#include "support/game_archive.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Two stored files, one LZO1X block, one skipped record and a name that is
// not UTF-8; what the damage cases start from.
ArchiveBuilder good_builder()
{
    // Later tests pick records by position: records()[1] is the CSV and records()[3] the name
    // holding the byte 0xE9. That name, being last, is also the one lost when the end of the
    // directory is cut away, while the three before it stay whole.
    ArchiveBuilder b;
    b.add_file("readme.txt", bytes("hello"));
    b.add_file("maps\\table.csv", compressible(5000), CompressionLevel::fast);
    // A data offset of 0 is what makes the listing call this record skipped; its 5 bytes stay out
    // of the totals.
    b.add_record({"unused\\skipped.txt", 0, 5, 5});
    b.add_file("caf\xe9.txt", bytes("latin-1"));
    return b;
}

// Builds a fresh archive on every call, so a damage case can cut its copy without touching
// another's. Taking no arguments, it also goes into the table of cases as it is.
std::vector<uint8_t> good_archive()
{
    return good_builder().finish();
}

// The files' records and bytes after the directory (support/directory_first.h).
std::vector<uint8_t> directory_first(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files)
{
    std::vector<RecordFields> records;
    std::vector<uint8_t> data;
    for (const auto& [name, contents] : files) {
        // The offset is read before the contents are appended, so it points at this file's first
        // byte: two files of 100 bytes get DATA_AT and DATA_AT + 100. Both sizes are the same
        // because the bytes are stored raw.
        records.push_back({name, uint32_t(DATA_AT + data.size()), uint32_t(contents.size()), uint32_t(contents.size())});
        data.insert(data.end(), contents.begin(), contents.end());
    }
    // The qualifier picks the support function of the same name, which takes records and data,
    // rather than this one.
    return test::directory_first(records, data);
}

// One archive and what list and verify must each make of it. The two have separate statuses
// because list can succeed where verify fails: damage to stored bytes shows only when they are
// read.
struct Damage {
    const char* name;
    // Called when its case runs; a null function means that no archive is written at all.
    std::function<std::vector<uint8_t>()> archive;
    int list_status;
    std::string list_err;  // "" for none
    int verify_status;
    std::string verify_err;
    // Part of verify's stdout; "" for "OK, " or "damaged, " as the status says.
    std::string verify_out = "";
};

// Expected messages that end in a colon and a space, or at "the record at byte ", stop where the
// rest depends on the decoder or on the layout.
std::vector<Damage> damage_cases()
{
    return {
        {"good archive", good_archive, 0, "", 0, ""},
        {"cut short inside the directory",
         [] {
             // The 6 bytes come off the directory because it ends the file: 413 bytes become 407,
             // while the directory still starts at byte 310.
             auto a = good_archive();
             a.resize(a.size() - 6);
             return a;
         },
         1, "db0: gamedata.db0: cut short: the directory at byte 310 runs past the end of the 407-byte file", 1,
         "db0: gamedata.db0: cut short: the directory at byte 310 runs past the end of the 407-byte file",
         "gamedata.db0: cut short\n"},
        {"cut short inside a record's bytes",
         [] {
             // With the directory in front, a cut at the end hits file data instead. b.bin lies at
             // 4196 to 4296, and losing 30 bytes leaves a file of 4266, so list still passes and
             // only verify, which reads the bytes, fails.
             auto a = directory_first({{"a.bin", noise(100)}, {"b.bin", noise(100)}});
             a.resize(a.size() - 30);
             return a;
         },
         0, "", 1, "db0: b.bin: reading stored bytes: bytes 4196 to 4296 run past the end of the archive (4266 bytes)"},
        {"corrupted LZO1X block",
         [] {
             ArchiveBuilder b = good_builder();
             auto a = b.finish();
             const RecordFields& block = b.records()[1];
             // Overwrites from a third to half of the way through the block, leaving its start,
             // its end and its recorded size as they were; the directory still reads well, so list
             // exits with 0.
             for (uint32_t i = block.stored_size / 3; i < block.stored_size / 2; ++i)
                 a[block.data_offset + i] = 0xFF;
             return a;
         },
         0, "", 1, "db0: maps\\table.csv: expanding the LZO1X block: "},
        {"directory runs past its size",
         [] {
             ArchiveBuilder b = good_builder();
             // The blank entry stands for record 0, which records() leaves out but the serialized
             // directory has to begin with.
             std::vector<RecordFields> records = {{}};
             records.insert(records.end(), b.records().begin(), b.records().end());
             auto dir = serialize_directory(records);
             // Cuts into the last record only. The file itself is not short here, so the error
             // names a record in the directory rather than a file cut short.
             dir.resize(dir.size() - 5);
             return b.finish_with_directory(dir);
         },
         1, "db0: gamedata.db0: reading the directory: the record at byte ", 1,
         "db0: gamedata.db0: reading the directory: the record at byte "},
        {"refused name",
         [] {
             ArchiveBuilder b;
             b.add_file("..\\outside.txt", bytes("x"));
             return b.finish();
         },
         0, "", 1, "db0: ..\\outside.txt: refused: name has a \"..\" component"},
        {"no archive", nullptr, 1, "db0: gamedata.db0: opening the archive: No such file", 1,
         "db0: gamedata.db0: opening the archive: No such file"},
    };
}

// Runs both commands on each case in a folder of its own, so nothing left by one case can reach
// the next.
TEST(ListAndVerify, ReportDamageAndExitWithItsStatus)
{
    for (const Damage& c : damage_cases()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Tests whether the function is set, not what it returns; the case without an archive
        // leaves the folder empty.
        if (c.archive)
            dir.write_file(ARCHIVE_NAME, c.archive());
        const ProgramResult listed = run_db0(dir.path(), {"list"});
        EXPECT_EQ(listed.status, c.list_status);
        expect_stderr(listed.err, c.list_err);
        const ProgramResult verified = run_db0(dir.path(), {"verify"});
        EXPECT_EQ(verified.status, c.verify_status);
        expect_stderr(verified.err, c.verify_err);
        // Without an archive only the status and stderr are checked. Otherwise the case's own text
        // wins, and failing that the verify status chooses between OK and damaged.
        if (c.archive)
            expect_contains(verified.out, !c.verify_out.empty()  ? c.verify_out
                                          : c.verify_status == 0 ? "gamedata.db0: OK, "
                                                                 : "gamedata.db0: damaged, ");
        // Nothing written beside the archive.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), c.archive ? 1 : 0);
    }
}

// The table of cases checks the status and message for this damage; here it is the output before
// the break that counts. Of the four records the last is cut, so the totals must speak of three.
TEST(ListAndVerify, DirectoryThatRunsPastItsSizeIsListedUpToTheBreak)
{
    ScratchDir dir;
    ArchiveBuilder b = good_builder();
    std::vector<RecordFields> records = {{}};
    records.insert(records.end(), b.records().begin(), b.records().end());
    auto directory = serialize_directory(records);
    directory.resize(directory.size() - 5);
    dir.write_file(ARCHIVE_NAME, b.finish_with_directory(directory));
    const ProgramResult r = run_db0(dir.path(), {"list"});
    expect_contains(r.out, "  unused\\skipped.txt\n");
    EXPECT_EQ(r.out.find("caf"), std::string::npos);
    expect_contains(r.out, "3 records: 1 stored, 1 lzo1x, 1 skipped\n");
}

TEST(List, PrintsColumnsAndJsonLinesForScripts)
{
    ScratchDir dir;
    ArchiveBuilder b = good_builder();
    dir.write_file(ARCHIVE_NAME, b.finish());
    // The size of the LZO1X block is up to the compressor, so it and the offset that follows from
    // it are read from the builder instead of being written out here.
    const RecordFields& csv = b.records()[1];
    const RecordFields& cafe = b.records()[3];

    ProgramResult r = run_db0(dir.path(), {"list"});
    EXPECT_EQ(r.status, 0);
    // Pads the stored size to ten columns: a size of three digits gets seven spaces. The offset 13
    // is the 8 where readme.txt starts plus its 5 bytes.
    const std::string csv_line = "lzo1x         5000 " + std::string(10 - std::to_string(csv.stored_size).size(), ' ') +
                                 std::to_string(csv.stored_size) + "         13  maps\\table.csv\n";
    const std::string expected_lines = "stored           5          5          8  readme.txt\n" + csv_line +
                                       "skipped          5          5          0  unused\\skipped.txt\n";
    // Compared from the first byte of stdout, so a heading or any other line ahead of the records
    // would fail.
    EXPECT_EQ(r.out.substr(0, expected_lines.size()), expected_lines);
    expect_contains(r.out, " " + std::to_string(cafe.data_offset) + "  caf\xe9.txt\n");  // bytes as stored
    // 5 + 5000 + 7 bytes; the skipped record's 5 are not counted.
    expect_contains(r.out, "total         5012 ");
    expect_contains(r.out, "  4 records: 2 stored, 1 lzo1x, 1 skipped\n");

    r = run_db0(dir.path(), {"list", "--json"});
    EXPECT_EQ(r.status, 0);
    // The index is 1 for the first file because record 0 holds no file and is told of separately.
    expect_contains(r.out, "{\"type\":\"record\",\"index\":1,\"storage\":\"stored\",\"file_size\":5,\"stored_size\":5,"
                           "\"data_offset\":8,\"name\":\"readme.txt\",\"unexamined\":\"0x00000000\"}\n");
    expect_contains(r.out, "\"storage\":\"skipped\",\"file_size\":5,\"stored_size\":5,\"data_offset\":0,"
                           "\"name\":\"unused\\\\skipped.txt\",\"unexamined\":\"0x00000000\"}\n");
    // The byte 0xE9 is no valid UTF-8 here, so JSON gets it as the lone surrogate U+DCE9 (0xDC00 +
    // 0xE9), and name_hex gives the exact bytes to scripts that need them.
    expect_contains(r.out, "\"name\":\"caf\\udce9.txt\",\"name_hex\":\"636166e92e747874\",\"unexamined\":\"0x00000000\"}\n");
    expect_contains(r.out, "{\"type\":\"totals\",\"records\":4,\"stored\":2,\"lzo1x\":1,\"skipped\":1,"
                           "\"file_bytes\":5012,\"stored_bytes\":");
}

// Zero-padded to eight digits, so 2 becomes 0x00000002. That takes ten characters and the
// terminator, which fit in the 16.
std::string hex_word(uint32_t w)
{
    char s[16];
    std::snprintf(s, sizeof s, "0x%08x", w);
    return s;
}

TEST(ListLong, ShowsEveryFieldTheExtractorIgnoresAndTheDeadSpace)
{
    const GameArchive g = game_archive();
    ScratchDir dir;
    dir.write_file(ARCHIVE_NAME, g.image);

    ProgramResult r = run_db0(dir.path(), {"list", "--long"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The long form puts the unexamined word between offset and name; the newline at the end makes
    // sure that the name is matched whole.
    for (const RecordFields& rec : g.records)
        expect_contains(r.out, " " + std::to_string(rec.data_offset) + "  " + hex_word(rec.unexamined) + "  " +
                                   rec.name + "\n");
    uint64_t dead_bytes = 0;
    // Each range is printed with an exclusive end, offset plus size. The sum gathered here is
    // checked against the tool's own total in both the text and the JSON below.
    for (const DeadRange& d : g.dead) {
        dead_bytes += d.size;
        expect_contains(r.out, "dead               " + std::to_string(d.offset) + " to " +
                                   std::to_string(d.offset + d.size) + ", " + std::to_string(d.size) + " bytes\n");
    }
    // The plain literals are wrapped in std::string because a braced list in a range-for needs
    // elements of one type.
    for (const std::string& line : {
             "archive            " + std::to_string(g.image.size()) + " bytes\n",
             std::string("header word        0x30424447\n"),
             "directory at       " + std::to_string(g.directory_offset) + "\n",
             std::string("block words        0x00000002 0xdeadbeef 0x12345678 0xffffffff\n"),
             // The 16 bytes in file order: 0x00020001, 0x400, 0x1234, 0xBEEF.
             std::string("record 0 fields    01000200 00040000 34120000 efbe0000\n"),
             std::string("record 0 name      GAME ARCHIVE v2.1\n"),
             "dead space         " + std::to_string(dead_bytes) + " bytes in 4 ranges\n",
         })
        expect_contains(r.out, line);
    // Without --long the columns stay as they were.
    r = run_db0(dir.path(), {"list"});
    EXPECT_EQ(r.out.find("0x"), std::string::npos);
    EXPECT_EQ(r.out.find("dead"), std::string::npos);

    r = run_db0(dir.path(), {"list", "--json"});
    EXPECT_EQ(r.status, 0);
    for (const RecordFields& rec : g.records)
        expect_contains(r.out, "\"unexamined\":\"" + hex_word(rec.unexamined) + "\"}\n");
    // Joined with commas in the order of g.dead, so the JSON must list the ranges in that same
    // order.
    std::string dead_json;
    for (const DeadRange& d : g.dead)
        dead_json += std::string(dead_json.empty() ? "" : ",") + "{\"offset\":" + std::to_string(d.offset) +
                     ",\"size\":" + std::to_string(d.size) + "}";
    expect_contains(r.out, "{\"type\":\"archive\",\"file_bytes\":" + std::to_string(g.image.size()) +
                               ",\"header_word\":\"0x30424447\",\"directory_offset\":" +
                               std::to_string(g.directory_offset) +
                               ",\"block_words\":[\"0x00000002\",\"0xdeadbeef\",\"0x12345678\",\"0xffffffff\"],");
    // The same 16 bytes as in the text form, here without spaces between the words.
    expect_contains(r.out, ",\"record0\":{\"name\":\"GAME ARCHIVE v2.1\",\"fields\":\"010002000004000034120000efbe0000\"},"
                           "\"dead_bytes\":" + std::to_string(dead_bytes) + ",\"dead\":[" + dead_json + "]}\n");
}

TEST(Verify, NotesRecordsThatShareStoredBytesAndPasses)
{
    const GameArchive g = game_archive();
    ScratchDir dir;
    dir.write_file(ARCHIVE_NAME, g.image);
    const RecordFields& level = g.record(GAME_LEVEL);
    const ProgramResult r = run_db0(dir.path(), {"verify"});
    EXPECT_EQ(r.status, 0);
    // The whole of stderr is compared: one note, on the alias and not on the record it shares
    // with, and no second note the other way round. Sharing is no damage, so the status stays 0.
    EXPECT_EQ(r.err, "db0: maps\\level1_alias.bin: note: its stored bytes " + std::to_string(level.data_offset) +
                         " to " + std::to_string(level.data_offset + level.stored_size) +
                         " are also those of maps\\level1.bin (a shared block)\n");
    expect_contains(r.out, "gamedata.db0: OK, 8 records checked\n");
}

}  // namespace
}  // namespace db0
