// When records may be written in any order: the path conflicts that make
// the order matter, and the look-alikes that don't.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/write_order.h"
#include "platform/platform.h"

namespace db0 {
namespace {

struct PlanCase {
    const char* what;
    std::vector<std::string> names;
    bool order_free;
    Codepage cp = Codepage::bytes;
};

TEST(ExtractionPlan, OrderMattersOnlyForPathConflicts)
{
    const std::vector<PlanCase> cases = {
        {"distinct files", {"a\\x", "a\\y", "b\\x", "x"}, true},
        {"shared folders in any order", {"a\\b\\x", "c\\y", "a\\b\\z", "a\\w"}, true},
        {"folder-only records", {"a\\", "a\\b\\", "a\\b\\x"}, true},
        {"same file twice", {"a\\x", "b\\y", "a\\x"}, false},
        {"same file spelled differently", {"a\\x", "a\\\\.\\x"}, false},
        {"leading separator is the same file", {"\\x", "x"}, false},
        {"file then folder", {"a\\b", "a\\b\\c"}, false},
        {"folder then file", {"a\\b\\c", "a\\b"}, false},
        {"file is a deeper record's grandparent", {"a", "a\\b\\c"}, false},
        {"file against a folder-only record", {"saves\\", "saves"}, false},
        // Windows takes names that differ in letter case, and a name that
        // may be another's short 8.3 name, for one file.
        {"case differs", {"A\\x", "a\\x"}, !platform::NAMES_FOLD_CASE},
        // The folder would be named as the record that comes first.
        {"folders differ in case", {"A\\x", "a\\y"}, !platform::NAMES_FOLD_CASE},
        {"a short name", {"PROGRA~1\\x", "y"}, !platform::NAMES_FOLD_CASE},
        {"refused names write nothing", {"a", "..\\a", "x\\..\\a\\b"}, true},
        {"names that add no file", {"", ".", "a\\", "a\\."}, true},
        {"no records", {}, true},
        // 95 5C is 表 in cp932: as bytes a folder "\x95", read in cp932 no folder.
        {"bytes: a second byte 0x5C makes a folder", {"\x95\x5c\\a", "\x95\\a"}, false},
        {"cp932: the same names are distinct", {"\x95\x5c\\a", "\x95\\a"}, true, Codepage::cp932},
        // あ is 82 A0 in cp932 and E3 81 82 in UTF-8; the second name is no
        // cp932 and is written as its bytes, which are the first's UTF-8
        // on Linux. Windows reads bytes in its ANSI code page instead.
        {"cp932: a converted name meets one written as bytes", {"\x82\xa0", "\xe3\x81\x82"}, platform::WINDOWS,
         Codepage::cp932},
        {"bytes: those are distinct", {"\x82\xa0", "\xe3\x81\x82"}, true},
    };
    for (const auto& c : cases) {
        std::vector<DirectoryRecord> records;
        for (const auto& n : c.names) {
            DirectoryRecord r;
            r.name = n;
            r.data_offset = 8;
            records.push_back(r);
        }
        EXPECT_EQ(order_free(records, c.cp), c.order_free) << c.what;
    }
}

}  // namespace
}  // namespace db0
