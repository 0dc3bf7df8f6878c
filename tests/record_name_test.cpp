// The name check that keeps records below "gamedata", and the split of a
// name into folders and a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "platform/platform.h"

namespace db0 {
namespace {

struct NameCase {
    std::string name;
    NameVerdict verdict;
    std::vector<std::string> folders;  // when accepted
    std::string file;
};

TEST(RecordName, CheckAndSplit)
{
    using V = NameVerdict;
    // Windows drops a trailing dot: there such a name is refused.
    const V dot_at_end = platform::WINDOWS ? V::reserved_by_system : V::ok;
    const std::vector<NameCase> cases = {
        {"file.txt", V::ok, {}, "file.txt"},
        {"a\\b\\c.bin", V::ok, {"a", "b"}, "c.bin"},
        {"", V::ok, {}, ""},
        {"folder\\", V::ok, {"folder"}, ""},
        {"\\lead.txt", V::ok, {}, "lead.txt"},
        {"a\\\\b", V::ok, {"a"}, "b"},
        {".\\a\\.\\b", V::ok, {"a"}, "b"},
        {"a\\.", V::ok, {"a"}, ""},
        {".", V::ok, {}, ""},
        {"...", dot_at_end, {}, "..."},
        {"..a\\b..", dot_at_end, {"..a"}, "b.."},
        {"..a\\b", V::ok, {"..a"}, "b"},
        {"\x81\\\x82.txt", V::ok, {"\x81"}, "\x82.txt"},  // second byte of a double-byte char splits too
        {"..", V::parent_component, {}, ""},
        {"..\\x", V::parent_component, {}, ""},
        {"a\\..\\..\\x", V::parent_component, {}, ""},
        {"\\..\\x", V::parent_component, {}, ""},
        {"a\\..", V::parent_component, {}, ""},
        {"a/b", V::holds_slash, {}, ""},
        {"/abs", V::holds_slash, {}, ""},
        {"a\\b/..", V::holds_slash, {}, ""},
        {"C:\\x", V::holds_colon, {}, ""},
        {"file:stream", V::holds_colon, {}, ""},
        {"\\\\server\\share", V::ok, {"server"}, "share"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_name(c.name), c.verdict) << c.name;
        if (c.verdict != V::ok)
            continue;
        RecordPath path;
        split_name(c.name, path);
        EXPECT_EQ(std::vector<std::string>(path.folders.begin(), path.folders.end()), c.folders) << c.name;
        EXPECT_EQ(path.file, c.file) << c.name;
    }
}

}  // namespace
}  // namespace db0
