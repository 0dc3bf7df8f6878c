// The name check that keeps records below "gamedata", and the split of a
// name into folders and a file.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "format/record_name.h"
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

// A converter whose characters turn into what no real table gives: the
// check must hold whatever the system's converter makes of a name.
class StrangeConverter final : public CodepageConverter {
public:
    bool to_utf8(std::string_view bytes, std::string& out) override { return look_up(bytes, out, true); }
    bool from_utf8(std::string_view utf8, std::string& out) override { return look_up(utf8, out, false); }

private:
    static bool look_up(std::string_view in, std::string& out, bool forward)
    {
        static const std::map<std::string, std::string> TABLE = {
            {"\xf0\x41", ".."}, {"\xf0\x42", "a/b"}, {"\xf0\x43", "c:"}, {"\xf0\x44", "x\\y"},
            {"\xf0\x45", "\xc3\xa9"}, {"\xf0\x46", std::string("z\0", 2)},
        };
        for (const auto& [bytes, text] : TABLE)
            if ((forward ? bytes : text) == in) {
                out = forward ? text : bytes;
                return true;
            }
        return false;
    }
};

TEST(RecordName, CheckAppliesToWhatANameConvertsTo)
{
    using V = NameVerdict;
    struct Case {
        std::string name;
        V verdict;
        bool fallback;
        std::vector<std::string> folders;  // when accepted
        std::string file;
    };
    const std::vector<Case> cases = {
        {"d\\\xf0\x45", V::ok, false, {"d"}, "\xc3\xa9"},
        {"\xf0\x45\\\xf0\x45\\", V::ok, false, {"\xc3\xa9", "\xc3\xa9"}, ""},
        {"d\\\xf0\x41\\x", V::parent_component, false, {}, ""},
        {"\xf0\x42", V::holds_slash, false, {}, ""},
        {"\xf0\x43", V::holds_colon, false, {}, ""},
        // A backslash or zero byte would be no one file name: the bytes.
        {"\xf0\x44\\\xf0\x45", V::ok, true, {"\xf0\x44"}, "\xf0\x45"},
        {"\xf0\x46", V::ok, true, {}, "\xf0\x46"},
        // The bytes are checked first, split at every backslash.
        {"\xf0\x45\\..\\x", V::parent_component, false, {}, ""},
        {"\xf0\\..", V::parent_component, false, {}, ""},
    };
    NameDecoder names(Codepage::cp932, std::make_unique<StrangeConverter>());
    for (const auto& c : cases) {
        RecordPath path;
        const NameReading r = read_name(names, c.name, path);
        EXPECT_EQ(r.verdict, c.verdict) << c.name;
        if (c.verdict != V::ok)
            continue;
        EXPECT_EQ(r.fallback != nullptr, c.fallback) << c.name;
        EXPECT_EQ(std::vector<std::string>(path.folders.begin(), path.folders.end()), c.folders) << c.name;
        EXPECT_EQ(path.file, c.file) << c.name;
    }
}

}  // namespace
}  // namespace db0
