// db0 with --names: archives whose names are in a game's code page, listed,
// unpacked and packed again as a user runs the tool.
#include <gtest/gtest.h>

#include "support/db0_test_support.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;

// cp932 names as a Japanese game stores them, in bytes.
const std::string HYOUJI = "\x95\x5c\x8e\xa6";             // 表示: 95 5C holds a 0x5C
// The second and third characters end in 74 and 67, the ASCII letters "t" and "g", so a bytewise
// reading shows those letters among the high bytes.
const std::string SOFUTO = "\x83\x5c\x83\x74\x83\x67";     // ソフト: 83 5C
// All three characters have 5C as second byte, the last included, so the name itself ends in a
// backslash byte that is no separator.
const std::string NOU_YO_JUU = "\x94\x5c\x97\x5c\x8f\x5c"; // 能予十
const std::string MARU1_IBM = "\x87\x40\xfa\x40\xfa\x5c";  // ① (NEC row 13), ⅰ纊 (IBM extensions)
const std::string HANKAKU = "\xb6\xc5";                    // ｶﾅ, half-width
const std::string NO_CP932 = "\xa0raw";                   // 0xA0 is no cp932 character
// Converting this name would lose ED 40, because the character goes back as FA 5C. That is why the
// tests expect it to stay as its bytes.
const std::string NEC_IBM = "\xed\x40";                    // 纊 again, written back as FA 5C

// Builds an archive with one record per name, in the order given. A name whose last byte is a
// backslash becomes a folder record without data. The others hold "file N", where N is the index
// in the list with folders counted, so a test can tell which record a file came from. No name may
// be empty, since back() is called on it.
std::vector<uint8_t> archive_of(const std::vector<std::string>& names)
{
    ArchiveBuilder b;
    for (size_t i = 0; i < names.size(); ++i)
        b.add_file(names[i], names[i].back() == '\\' ? std::vector<uint8_t>{} : bytes("file " + std::to_string(i)));
    return b.finish();
}

// The warning for a name that falls back to its bytes, without the newline. `shown` is the raw
// name, as nothing could be converted, and `done` is what the command did with it: "listed as its
// bytes" or "written as its bytes".
std::string fallback_line(const std::string& shown, const char* cp, const char* done)
{
    return "db0: " + shown + ": reading the name as " + cp + ": it holds bytes that are no character of the code page; " +
           done;
}

TEST(Names, ListShowsTheConvertedNamesAndTheBytes)
{
    ScratchDir dir;
    ArchiveBuilder b;
    // The name holds 5C three times, but only the middle one separates: 95 5C 8E A6, then 5C, then
    // 83 5C and the rest. The listing must show one folder and one file.
    b.add_file(HYOUJI + "\\" + SOFUTO + ".txt", bytes("abc"));
    b.add_file(NO_CP932, bytes("r"));
    // A record of zeros is listed as skipped, but its name must be converted all the same.
    b.add_record({HANKAKU + "\\", 0, 0, 0});
    dir.write_file(ARCHIVE_NAME, b.finish());

    const ProgramResult text = run_db0(dir.path(), {"list", "--names", "cp932"});
    EXPECT_EQ(text.status, 0);
    // The fourth column goes from 8 to 11 because the first file takes 3 bytes. The totals, 4 and
    // 4, are 3 + 1 + 0.
    EXPECT_EQ(text.out,
              "stored           3          3          8  表示\\ソフト.txt\n"
              "stored           1          1         11  " + NO_CP932 + "\n"
              "skipped          0          0          0  ｶﾅ\\\n"
              "total            4          4  3 records: 2 stored, 0 lzo1x, 1 skipped\n");
    EXPECT_EQ(text.err, fallback_line(NO_CP932, "cp932", "listed as its bytes") + "\n");

    const ProgramResult json = run_db0(dir.path(), {"list", "--names", "cp932", "--json"});
    EXPECT_EQ(json.status, 0);
    // "name" is the converted text, while "name_hex" keeps the bytes of the record, so the exact
    // name can be recovered from either kind of entry.
    expect_contains(json.out, "\"name\":\"表示\\\\ソフト.txt\",\"name_hex\":\"955c8ea65c835c837483672e747874\",");
    // A byte that could not be read is written as a lone surrogate, DC00 plus the byte: A0 gives
    // DCA0.
    expect_contains(json.out, "\"name\":\"\\udca0raw\",\"name_hex\":\"a0726177\",");
    expect_contains(json.out, "\"name\":\"ｶﾅ\\\\\",\"name_hex\":\"b6c55c\",");

    // Without --names the bytes are the names, as before.
    const ProgramResult bytes_json = run_db0(dir.path(), {"list", "--json"});
    // Read as bytes, each 5C is a backslash of its own and 83 74 83 67 comes out as DC83, "t",
    // DC83, "g". No conversion is tried, so there is nothing to warn about either.
    expect_contains(bytes_json.out, "\"name\":\"\\udc95\\\\\\udc8e\\udca6\\\\\\udc83\\\\\\udc83t\\udc83g.txt\"");
    EXPECT_EQ(bytes_json.err, "");
}

// One archive to unpack and all that must come of it. `patterns` are given in UTF-8 after the
// options, and an empty list unpacks everything. `status` stays 0 even where names fall back to
// their bytes; only a refused name makes it 1.
struct UnpackCase {
    const char* what;
    const char* cp;
    std::vector<std::string> names;
    std::vector<std::string> patterns;
    std::string out;
    TreeSnapshot tree;  // below gamedata
    std::string err;    // "" for none
    int status = 0;
};

TEST(Names, UnpackWritesEachNameAsItsCodepageReadsIt)
{
    // The refusal case turns on reading names both ways. 95 5C 2E 2E is the single component "表.."
    // in cp932, but as bytes it is 95, a backslash and "..", so it is refused while the other
    // record is still written. The literal "a\x81\x5e" is closed before "b" because "b" would
    // otherwise be taken as another hex digit. In the utf-8 case, C0 AF is an overlong "/" and
    // thus invalid, and it must stay one file name instead of becoming a separator.
    const UnpackCase cases[] = {
        {"cp932: second bytes 0x5C, NEC and IBM extensions, half-width kana",
         "cp932",
         {HYOUJI + "\\" + SOFUTO + ".txt", NOU_YO_JUU + "\\" + MARU1_IBM + ".bin", HANKAKU + "\\"},
         {},
         "表示\\ソフト.txt...OK\n能予十\\①ⅰ纊.bin...OK\nｶﾅ\\...OK\n",
         {{"表示", folder()}, {"表示/ソフト.txt", file("file 0")}, {"能予十", folder()},
          {"能予十/①ⅰ纊.bin", file("file 1")}, {"ｶﾅ", folder()}},
         ""},
        {"cp932: names that do not convert are written as their bytes",
         "cp932",
         {NO_CP932 + "\\a", NEC_IBM},
         {},
         NO_CP932 + "\\a...OK\n" + NEC_IBM + "...OK\n",
         {{NO_CP932, folder()}, {NO_CP932 + "/a", file("file 0")}, {NEC_IBM, file("file 1")}},
         fallback_line(NO_CP932 + "\\a", "cp932", "written as its bytes")},
        {"cp932: a full-width solidus is no separator; '..' behind a second byte 0x5C is refused",
         "cp932",
         {"a\x81\x5e" "b", HYOUJI.substr(0, 2) + "..", HYOUJI.substr(0, 2) + "\\..\\x"},
         {},
         "a／b...OK\n",
         {{"a／b", file("file 0")}},
         // Shown as they read in cp932, though their bytes are what is refused.
         "db0: 表..: refused: name has a \"..\" component\ndb0: 表\\..\\x: refused: name has a \"..\" component\n",
         1},
        {"cp932: patterns match the converted names",
         "cp932",
         {HYOUJI + "\\" + SOFUTO + ".txt", HYOUJI + "\\x.bin", "other.txt"},
         {"表示/ソ*"},
         "表示\\ソフト.txt...OK\n",
         {{"表示", folder()}, {"表示/ソフト.txt", file("file 0")}},
         ""},
        {"cp936",
         "cp936",
         {"\x81\x5c\\a.txt", "\x80.txt"},
         {},
         "乗\\a.txt...OK\n€.txt...OK\n",
         {{"乗", folder()}, {"乗/a.txt", file("file 0")}, {"€.txt", file("file 1")}},
         ""},
        {"cp949",
         "cp949",
         {"\xb0\xa1\\\x81\x41.txt"},
         {},
         "가\\갂.txt...OK\n",
         {{"가", folder()}, {"가/갂.txt", file("file 0")}},
         ""},
        {"cp1252: every 0x5C separates",
         "cp1252",
         {"caf\xe9\\\x80.txt", "\x81"},
         {},
         "café\\€.txt...OK\n\x81...OK\n",
         {{"café", folder()}, {"café/€.txt", file("file 0")}, {"\x81", file("file 1")}},
         fallback_line("\x81", "cp1252", "written as its bytes")},
        {"utf-8: checked, not converted",
         "utf-8",
         {"表\\x.txt", "\xc0\xaf"},
         {},
         "表\\x.txt...OK\n\xc0\xaf...OK\n",
         {{"表", folder()}, {"表/x.txt", file("file 0")}, {"\xc0\xaf", file("file 1")}},
         fallback_line("\xc0\xaf", "utf-8", "written as its bytes")},
        {"bytes: the format's own split, as db0unpack does",
         "bytes",
         {HYOUJI + "\\a"},
         {},
         HYOUJI + "\\a...OK\n",
         {{"\x95", folder()}, {"\x95/\x8e\xa6", folder()}, {"\x95/\x8e\xa6/a", file("file 0")}},
         ""},
    };
    for (const UnpackCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The output must come in record order with four jobs just as with one, so both runs are
        // held to the same text.
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            // A new folder for each run, so that files from the run before cannot satisfy the tree
            // check.
            ScratchDir dir;
            dir.write_file(ARCHIVE_NAME, archive_of(c.names));
            std::vector<std::string> args = {"unpack", ARCHIVE_NAME, "--names", c.cp, "-j", jobs};
            args.insert(args.end(), c.patterns.begin(), c.patterns.end());
            const ProgramResult r = run_db0(dir.path(), args);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, c.out);
            expect_stderr(r.err, c.err);
            EXPECT_EQ(snapshot_tree(dir.path() / OUTPUT_FOLDER), c.tree);
            EXPECT_TRUE(dir.outside_entries().empty());
        }
    }
}

// A dry run prints the bare converted names, without "...OK", and must not even create the output
// folder.
TEST(Names, DryRunShowsConvertedNames)
{
    ScratchDir dir;
    dir.write_file(ARCHIVE_NAME, archive_of({HYOUJI + "\\" + SOFUTO + ".txt"}));
    const ProgramResult r = run_db0(dir.path(), {"unpack", "--names", "cp932", "--dry-run"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "表示\\ソフト.txt\n");
    EXPECT_FALSE(fs::exists(dir.path() / OUTPUT_FOLDER));
}

// Only the names are compared, since they are what passes through two conversions: record bytes to
// file name, and file name back to record bytes.
TEST(Names, UnpackThenPackGivesBackTheSameNameBytes)
{
    struct Case {
        const char* cp;
        std::vector<std::string> names;
    };
    // Names that fall back are the hard part. ED 40 lies on disk as those two bytes, which are not
    // UTF-8, so pack has to keep them as they are. C9 A1 in the cp949 case is also valid UTF-8, so
    // its form alone does not tell whether it was ever converted.
    const Case cases[] = {
        {"cp932",
         {HYOUJI + "\\" + SOFUTO + ".txt", NOU_YO_JUU + "\\" + MARU1_IBM + ".bin", HANKAKU + "\\" + HYOUJI + "\\",
          NO_CP932 + "\\x.txt", NEC_IBM + ".txt", "plain\\ascii.txt"}},
        {"cp936", {"\x81\x5c\\a.txt", "\x80\\\xff.txt"}},
        {"cp949", {"\xb0\xa1\\\x81\x41.txt", "\xc9\xa1"}},
        {"cp1252", {"caf\xe9\\\x80.txt", "\x81\\x"}},
        {"utf-8", {"表\\x.txt", "\xc0\xaf\\y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        ScratchDir dir;
        dir.write_file(ARCHIVE_NAME, archive_of(c.names));
        const ProgramResult unpacked = run_db0(dir.path(), {"unpack", "--names", c.cp});
        // Names kept as bytes give warnings but no failure, so status 0 is required here too.
        // Without an unpacked tree the pack below would have nothing to read.
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        const ProgramResult packed =
            run_db0(dir.path(), {"pack", OUTPUT_FOLDER, "-o", "again.db0", "--names", c.cp});
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(record_names_hex(dir.path(), "again.db0"), record_names_hex(dir.path(), ARCHIVE_NAME));
    }
}

TEST(Names, PackRefusesNamesTheCodepageCannotHold)
{
    ScratchDir dir;
    write_tree(dir.path() / "src", {{"ok/表示.txt", bytes("a")},
                                    {"café.txt", bytes("b")},
                                    {"a¥b.txt", bytes("c")},  // iconv writes ¥ as 0x5C
                                    {"表.." , bytes("d")}});  // 95 5C 2E 2E: ".." after a backslash byte
    // One run must report all three bad names, so pack may not stop at the first.
    const ProgramResult r = run_db0(dir.path(), {"pack", "src", "--names", "cp932"});
    EXPECT_EQ(r.status, 1);
    // In UTF-8 "é" is C3 A9, and each of these bytes is a half-width kana in cp932. Keeping the
    // bytes would therefore give a name that reads as something else.
    expect_contains(r.err, "db0: src/café.txt: refused: not converted to cp932: the code page has no character for "
                           "some of the name, and its bytes would read back as another name\n");
    expect_contains(r.err, "db0: src/a¥b.txt: refused: not converted to cp932: the code page has no exact character");
    expect_contains(r.err, "db0: src/表..: refused: name has a \"..\" component\n");
    // One refused name is enough to prevent the archive, although ok/表示.txt could be packed.
    EXPECT_FALSE(fs::exists(dir.path() / ARCHIVE_NAME));

    // The opposite case: A0 cannot begin a UTF-8 character, so the name is kept as its bytes with
    // a warning, and the pack succeeds.
    ScratchDir raw;
    write_tree(raw.path() / "src", {{NO_CP932, bytes("r")}, {"表示.txt", bytes("t")}});
    const ProgramResult p = run_db0(raw.path(), {"pack", "src", "--names", "cp932"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err, "db0: src/" + NO_CP932 + ": packed as its bytes: not converted to cp932: the name is not UTF-8\n");
    EXPECT_EQ(record_names_hex(raw.path(), ARCHIVE_NAME), (std::vector<std::string>{"955c8ea62e747874", "a0726177"}));
}

// There is no "x" in the folder, yet the status must be 2 for bad usage and not the 1 that a
// missing source gives.
TEST(Names, UnknownCodepageIsAUsageError)
{
    ScratchDir dir;
    for (const char* command : {"list", "unpack", "pack"}) {
        std::vector<std::string> args = {command, "x", "--names", "shift_jis"};
        const ProgramResult r = run_db0(dir.path(), args);
        EXPECT_EQ(r.status, 2) << command;
        expect_contains(r.err, "shift_jis");
    }
}

}  // namespace
}  // namespace db0
