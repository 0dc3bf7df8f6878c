// When records may be written in any order: the path conflicts that make
// the order matter, and the look-alikes that don't.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/extraction_plan.h"
#include "platform/platform.h"

namespace db0 {
namespace {

struct PlanCase {
    const char* what;
    std::vector<std::string> names;
    bool order_free;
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
    };
    for (const auto& c : cases) {
        std::vector<DirectoryRecord> records;
        for (const auto& n : c.names) {
            DirectoryRecord r;
            r.name = n;
            r.data_offset = 8;
            records.push_back(r);
        }
        EXPECT_EQ(order_free(records), c.order_free) << c.what;
    }
}

}  // namespace
}  // namespace db0
