// The inspector's names for scripts, and the packer's name rules, both of
// which decide what a script or the reader sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/archive_inspector.h"
#include "pack/tree_scan.h"

namespace db0 {
namespace {

TEST(JsonString, KeepsUtf8AndEscapesEveryOtherByteReversibly)
{
    struct Case {
        std::string bytes;
        const char* json;
        bool utf8;
    };
    const Case cases[] = {
        {"", "\"\"", true},
        {"maps\\a.bin", "\"maps\\\\a.bin\"", true},
        {"say \"hi\"", "\"say \\\"hi\\\"\"", true},
        {"tab\there\x1f", "\"tab\\u0009here\\u001f\"", true},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\"", true},          // é t é
        {"\xf0\x9f\x8e\xae", "\"\xf0\x9f\x8e\xae\"", true},            // U+1F3AE
        {"\xe9t\xe9", "\"\\udce9t\\udce9\"", false},                   // Latin-1
        {"\xc3", "\"\\udcc3\"", false},                                 // cut short
        {"\xc0\xaf", "\"\\udcc0\\udcaf\"", false},                      // overlong
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\"", false},           // a surrogate
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\"", false}, // above U+10FFFF
        {"\xff" "ok", "\"\\udcffok\"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_string(c.bytes), c.json) << hex_bytes(c.bytes);
        EXPECT_EQ(is_utf8(c.bytes), c.utf8) << hex_bytes(c.bytes);
    }
    EXPECT_EQ(hex_bytes(std::string("\x00\x7f\xff" "A", 4)), "007fff41");
}

TEST(NameRefusal, RefusesWhatTheReaderWouldRefuseOrSplitDifferently)
{
    struct Case {
        std::vector<std::string> components;
        bool folder_only;
        bool refused;
    };
    const Case cases[] = {
        {{"readme.txt"}, false, false},
        {{"maps", "north", "level 1.bin"}, false, false},
        {{"saves"}, true, false},
        {{"\xe9t\xe9", "\x80\xff"}, false, false},
        {{"a\\b.txt"}, false, true},   // would be split into a folder and a file
        {{"maps", "x\\"}, true, true},
        {{"c:d.txt"}, false, true},
        {{"drive:", "x.txt"}, false, true},
        {{"a", ".."}, false, true},
        {{".", "x"}, false, true},      // "." would vanish in the split
        {{"", "x"}, false, true},       // so would an empty component
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& part : c.components)
            shown += part + "|";
        EXPECT_EQ(name_refusal(c.components, c.folder_only) != nullptr, c.refused) << shown;
    }
}

}  // namespace
}  // namespace db0
