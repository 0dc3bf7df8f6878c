// Names in cp932 through db0 unpack and db0 pack, on every system the
// tools are built for: the files come out under the names the game meant
// (UTF-8 on Linux, UTF-16 on Windows), and packing them again gives back
// the same name bytes, also for a name that did not convert and fell back
// to its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "extract/extraction.h"
#include "archivebuild/archive_builder.h"
#include "support/db0_test_support.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using test::bytes;

struct Cp932Name {
    const char* what;
    std::string stored;  // the record's name bytes
    std::u8string shown; // as unpack creates and prints it; empty: falls back to its bytes
};

const std::vector<Cp932Name>& names()
{
    static const std::vector<Cp932Name> table = {
        {"kana", "\x82\xa9\x82\xc8\\\x83\x4a\x83\x69.txt", u8"かな\\カナ.txt"},
        // Second bytes 0x5C: each stays inside its character.
        {"kanji and katakana ending in 0x5C", "\x95\x5c\x8e\xa6\\\x83\x5c\x83\x74\x83\x67.txt", u8"表示\\ソフト.txt"},
        {"more second bytes 0x5C", "\x94\x5c\x97\x5c\x8f\x5c.bin", u8"能予十.bin"},
        {"NEC row 13 and IBM extensions", "\x87\x40\xfa\x40\xfa\x5c.dat", u8"①ⅰ纊.dat"},
        {"half-width katakana", "\xb6\xc5\\x", u8"ｶﾅ\\x"},
        {"a byte that is no cp932 character", "\xa0raw.txt", u8""},
    };
    return table;
}

std::string text(const std::u8string& s)
{
    return {s.begin(), s.end()};
}

TEST(Cp932RoundTrip, UnpackCreatesTheNamesAndPackGivesBackTheirBytes)
{
    test::ScratchDir dir;
    ArchiveBuilder b;
    for (const Cp932Name& n : names())
        b.add_file(n.stored, bytes(n.what));
    dir.write_file(ARCHIVE_NAME, b.finish());

    const test::ProgramResult unpacked = test::run_db0(dir.path(), {"unpack", "--names", "cp932"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    std::string lines;
    for (const Cp932Name& n : names())
        lines += (n.shown.empty() ? n.stored : text(n.shown)) + "...OK\n";
    EXPECT_EQ(unpacked.out, lines);
    EXPECT_EQ(unpacked.err, "db0: \xa0raw.txt: reading the name as cp932: it holds bytes that are no character of "
                            "the code page; written as its bytes\n");
    for (const Cp932Name& n : names()) {
        if (n.shown.empty())
            continue;
        std::u8string path = n.shown;
        std::replace(path.begin(), path.end(), u8'\\', u8'/');
        const fs::path file = dir.path() / OUTPUT_FOLDER / fs::path(path);
        EXPECT_EQ(test::read_file(file), bytes(n.what)) << n.what;
    }

    const test::ProgramResult packed =
        test::run_db0(dir.path(), {"pack", OUTPUT_FOLDER, "-o", "again.db0", "--names", "cp932"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(test::record_names_hex(dir.path(), "again.db0"), test::record_names_hex(dir.path(), ARCHIVE_NAME));
    EXPECT_TRUE(dir.outside_entries().empty());
}

}  // namespace
}  // namespace db0
