// The inspector's names for scripts, and the packer's name rules, both of
// which decide what a script or the reader sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/archive_inspection.h"
#include "pack/tree_scan.h"
#include "platform/platform.h"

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
        {"red\x1b[31m\x7f", "\"red\\u001b[31m\\u007f\"", true},
        {"csi\xc2\x9b" "2J\xc2\xa0", "\"csi\\u009b2J\xc2\xa0\"", true},  // U+009B, then a no-break space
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

TEST(RecordNaming, PacksOnlyNamesThatComeBackTheSame)
{
    using C = Codepage;
    struct Case {
        Codepage cp;
        std::vector<std::string> components;
        bool folder_only;
        std::string name;  // the record name, or "" when refused
        bool as_bytes = false;
        // About names that are bytes, as file names are on Linux; on
        // Windows they are text, whose bytes are the ANSI code page's.
        bool byte_names = false;
    };
    const Case cases[] = {
        {C::bytes, {"readme.txt"}, false, "readme.txt"},
        {C::bytes, {"maps", "north", "level 1.bin"}, false, "maps\\north\\level 1.bin"},
        {C::bytes, {"saves"}, true, "saves\\"},
        {C::bytes, {"\xe9t\xe9", "\x80\xff"}, false, "\xe9t\xe9\\\x80\xff", false, true},
        {C::bytes, {"a\\b.txt"}, false, ""},  // would be split into a folder and a file
        {C::bytes, {"maps", "x\\"}, true, ""},
        {C::bytes, {"c:d.txt"}, false, ""},
        {C::bytes, {"drive:", "x.txt"}, false, ""},
        {C::bytes, {"a", ".."}, false, ""},
        {C::bytes, {".", "x"}, false, ""},  // "." would vanish in the split
        {C::bytes, {"", "x"}, false, ""},   // so would an empty component
        // 表示 (95 5C 8E A6) holds a 0x5C that only cp932 keeps inside.
        {C::cp932, {"表示", "ソフト.txt"}, false, "\x95\x5c\x8e\xa6\\\x83\x5c\x83\x74\x83\x67.txt"},
        {C::cp932, {"表示"}, true, "\x95\x5c\x8e\xa6\\"},
        {C::cp932, {"ｱｲ"}, false, "\xb1\xb2"},
        {C::cp932, {"ⅰ"}, false, "\xfa\x40"},  // IBM extension, written the one way that reads back
        {C::cp932, {"café"}, false, "", false, true},  // no é in cp932, and its bytes read as cafﾃｩ
        {C::cp932, {"a¥b"}, false, ""},          // iconv writes the yen sign as 0x5C, a backslash
        {C::cp932, {"表.."}, false, ""},         // 95 5C 2E 2E: ".." after the backslash byte
        {C::cp932, {"\xa0raw"}, false, "\xa0raw", true, true},  // neither UTF-8 nor cp932: its bytes
        {C::cp932, {"\xe9\x40"}, false, "", false, true},  // its bytes would read back as 因 (cp932 E9 40)
        // The raw 95 would take the backslash after it as its second byte.
        {C::cp932, {"\x95", "x"}, false, "", false, true},
        {C::cp1252, {"café"}, false, "caf\xe9"},
        {C::cp1252, {"表"}, false, ""},
        {C::cp936, {"乗"}, false, "\x81\x5c"},
        {C::cp949, {"가"}, false, "\xb0\xa1"},
        // UTF-8 for ɡ, which UHC lacks; its bytes are no UHC either, so they
        // read back as themselves (what an unpack of C9 A1 wrote).
        {C::cp949, {"\xc9\xa1"}, false, "\xc9\xa1", true, true},
        {C::utf8, {"表示"}, false, "表示"},
        {C::utf8, {"\xff"}, false, "\xff", true, true},
    };
    for (const auto& c : cases) {
        if (c.byte_names && !platform::NAMES_ARE_BYTES)
            continue;
        std::string shown = std::string(codepage_name(c.cp)) + ":";
        for (const auto& part : c.components)
            shown += part + "|";
        RecordNaming naming(c.cp);
        std::string name;
        const RecordNaming::Named n = naming.name(c.components, c.folder_only, name);
        EXPECT_EQ(n.refusal.empty(), !c.name.empty()) << shown << " " << n.refusal;
        if (c.name.empty())
            continue;
        EXPECT_EQ(hex_bytes(name), hex_bytes(c.name)) << shown;
        EXPECT_EQ(!n.as_bytes.empty(), c.as_bytes) << shown;
    }
}

}  // namespace
}  // namespace db0
