// Record names read in the game's code page: where they split, what they
// convert to, when they fall back to their bytes, and that what they
// convert to is written back as the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "names/name_codepage.h"
#include "platform/platform.h"

namespace db0 {
namespace {

std::string hex(std::string_view s)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string h;
    for (const char c : s) {
        h += HEX[uint8_t(c) >> 4];
        h += HEX[uint8_t(c) & 15];
    }
    return h;
}

std::vector<std::string> strings(std::span<const std::string_view> parts)
{
    return {parts.begin(), parts.end()};
}

TEST(Codepage, NamesParseBackToTheirCodepage)
{
    for (const std::string_view name : CODEPAGE_NAMES) {
        const auto cp = parse_codepage(name);
        ASSERT_TRUE(cp.has_value()) << name;
        EXPECT_EQ(codepage_name(*cp), name);
    }
    for (const char* other : {"", "CP932", "shift_jis", "utf8", "cp65001"})
        EXPECT_FALSE(parse_codepage(other).has_value()) << other;
}

struct DecodeCase {
    const char* what;
    Codepage cp;
    std::string name;
    std::vector<std::string> components;
    bool fallback;  // the name did not convert and is its bytes
};

TEST(NameDecoder, SplitsAtCharacterBackslashesAndConvertsOrFallsBack)
{
    using C = Codepage;
    const DecodeCase cases[] = {
        {"kana", C::cp932, "\x82\xa0\x82\xa2\\\x83\x4a\x83\x69", {"あい", "カナ"}, false},
        // 0x5C as the second byte stays inside: 表 95 5C, ソ 83 5C, 能 94 5C,
        // 予 97 5C, 十 8F 5C.
        {"表示\\ソフト.txt", C::cp932, "\x95\x5c\x8e\xa6\\\x83\x5c\x83\x74\x83\x67.txt", {"表示", "ソフト.txt"}, false},
        {"能\\予\\十", C::cp932, "\x94\x5c\\\x97\x5c\\\x8f\x5c", {"能", "予", "十"}, false},
        {"a second byte 0x5C at the end", C::cp932, "\x8f\x5c", {"十"}, false},
        {"NEC row 13", C::cp932, "\x87\x40\x87\x54.txt", {"①Ⅰ.txt"}, false},
        {"IBM extensions", C::cp932, "\xfa\x40\xfa\x55\xfa\x5c", {"ⅰ￤纊"}, false},
        {"user-defined area", C::cp932, "\xf0\x40", {"\xee\x80\x80"}, false},
        // Half-width katakana are single bytes: a 0x5C after one separates.
        {"half-width katakana", C::cp932, "\xb1\xb2\\\xdf", {"ｱｲ", "ﾟ"}, false},
        {"0x5C and 0x7E are the backslash and the tilde", C::cp932, "~a\\b", {"~a", "b"}, false},
        {"empty and dot components are kept", C::cp932, "\\.\\\x95\x5c\\", {"", ".", "表", ""}, false},
        // Not converting: the whole name is its bytes, split at every 0x5C.
        {"a folder, then the same folder in a name that does not convert", C::cp932, "\x95\x5c\\ok", {"表", "ok"},
         false},
        {"byte that is no character", C::cp932, "\x95\x5c\\\xa0", {"\x95", "", "\xa0"}, true},
        {"lead byte at the end", C::cp932, "a\\\x81", {"a", "\x81"}, true},
        {"second byte out of range", C::cp932, "\x82\x20", {"\x82\x20"}, true},
        // The NEC-selected IBM extensions (rows ED, EE) and the IBM copies of
        // NEC row 13 convert, but are written back as other bytes.
        {"NEC-selected IBM extension", C::cp932, "\xed\x40", {"\xed\x40"}, true},
        {"IBM copy of NEC row 13", C::cp932, "\xfa\x4a", {"\xfa\x4a"}, true},
        {"GBK keeps its second byte 0x5C", C::cp936, "\x81\x5c\\a", {"乗", "a"}, false},
        {"GBK euro sign", C::cp936, "\x80", {"€"}, false},
        {"GBK has no 0xFF", C::cp936, "\xff", {"\xff"}, true},
        {"UHC", C::cp949, "\xb0\xa1\\\x81\x41", {"가", "갂"}, false},
        {"UHC has no second byte 0x5C", C::cp949, "\x81\x5c", {"\x81", ""}, true},
        {"UHC user-defined rows do not convert", C::cp949, "\xc9\xa1", {"\xc9\xa1"}, true},
        {"cp1252 splits at every 0x5C", C::cp1252, "caf\xe9\\\x95\\\x80", {"café", "•", "€"}, false},
        {"cp1252 holes", C::cp1252, "\x81", {"\x81"}, true},
        {"UTF-8", C::utf8, "\xe8\xa1\xa8\\x", {"表", "x"}, false},
        {"UTF-8 overlong slash", C::utf8, "\xc0\xaf", {"\xc0\xaf"}, true},
        {"UTF-8 surrogate", C::utf8, "\xed\xa0\x80", {"\xed\xa0\x80"}, true},
        {"UTF-8 above U+10FFFF", C::utf8, "\xf4\x90\x80\x80", {"\xf4\x90\x80\x80"}, true},
        {"bytes: every 0x5C, nothing converted", C::bytes, "\x95\x5c\x8e\xa6", {"\x95", "\x8e\xa6"}, false},
    };
    // Each case on a decoder of its own, and the cases in a row on one
    // decoder per code page, as a run reads names: what a decoder keeps of
    // the names before must not change what it makes of the next.
    std::vector<NameDecoder> shared;
    for (const std::string_view name : CODEPAGE_NAMES)
        shared.emplace_back(*parse_codepage(name));
    for (int round = 0; round < 3; ++round) {
        for (const DecodeCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (round == 0 ? "" : ", shared decoder"));
            NameDecoder own(c.cp);
            NameDecoder& names = round == 0 ? own : shared[size_t(c.cp)];
            const NameDecoder::Decoded d = names.decode(c.name);
            const std::vector<std::string> got = strings(d.components);
            ASSERT_EQ(got.size(), c.components.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(hex(got[i]), hex(c.components[i])) << "component " << i;
            EXPECT_EQ(d.fallback != nullptr, c.fallback);
            EXPECT_EQ(d.converted, c.cp != C::bytes && !c.fallback);
        }
    }
}

TEST(NameDecoder, ShowsConvertedNamesWithTheirBackslashes)
{
    NameDecoder names(Codepage::cp932);
    EXPECT_EQ(names.shown("\x95\x5c\x8e\xa6\\\\a.txt"), "表示\\\\a.txt");
    EXPECT_EQ(hex(names.shown("\xa0\\x")), hex("\xa0\\x"));
}

// What unpack writes, pack writes back: every one- and two-byte sequence
// of each code page that converts is encoded to exactly its bytes again,
// and what it converts to holds no separator, colon, dot or zero byte that
// the bytes did not hold (so the check on the bytes already sees them).
TEST(NameCodepages, EverySequenceThatConvertsIsWrittenBackAsItsBytes)
{
    for (const Codepage cp : {Codepage::cp932, Codepage::cp936, Codepage::cp949, Codepage::cp1252}) {
        SCOPED_TRACE(std::string(codepage_name(cp)));
        NameDecoder decoder(cp);
        NameEncoder encoder(cp);
        std::vector<std::string> sequences;
        for (unsigned a = 1; a < 256; ++a) {
            sequences.emplace_back(1, char(a));
            if (is_lead_byte(cp, uint8_t(a)))
                for (unsigned b = 1; b < 256; ++b)
                    sequences.push_back({char(a), char(b)});
        }
        size_t converted = 0;
        std::string back;
        for (const std::string& s : sequences) {
            const NameDecoder::Decoded d = decoder.decode(s);
            if (!d.converted)
                continue;
            ++converted;
            const std::vector<std::string> parts = strings(d.components);
            const auto e = encoder.encode(parts, false, back);
            ASSERT_FALSE(e.as_bytes) << hex(s);
            ASSERT_EQ(hex(back), hex(s));
            if (s.size() == 2 || uint8_t(s[0]) >= 0x80) {
                for (const std::string& p : parts)
                    ASSERT_EQ(p.find_first_of(std::string("/:.\\\0", 5)), std::string::npos) << hex(s);
            }
        }
        EXPECT_GT(converted, cp == Codepage::cp1252 ? 200u : 7000u);

        // The decoder takes bytes below 0x80 as themselves without asking
        // the tables: they must say so too (a table that made 0x5C a yen
        // sign and 0x7E an overline would not).
        int error = 0;
        const auto tables = open_converter(cp, error);
        ASSERT_NE(tables, nullptr) << error;
        std::string ascii, text;
        for (int b = 1; b < 0x80; ++b)
            ascii += char(b);
        ASSERT_TRUE(tables->to_utf8(ascii, text));
        EXPECT_EQ(hex(text), hex(ascii));
        ASSERT_TRUE(tables->from_utf8(ascii, text));
        EXPECT_EQ(hex(text), hex(ascii));
    }
}

TEST(NameEncoder, WritesUtf8NamesInTheCodepageAndTheRestAsTheirBytes)
{
    struct Case {
        Codepage cp;
        std::vector<std::string> components;
        bool folder_only;
        std::string name;
        bool as_bytes;
        // Bytes taken as they are, as file names are on Linux; on Windows
        // a name's bytes are its ANSI code page's.
        bool byte_names = false;
    };
    const Case cases[] = {
        {Codepage::cp932, {"表示", "ソフト.txt"}, false, "\x95\x5c\x8e\xa6\\\x83\x5c\x83\x74\x83\x67.txt", false},
        {Codepage::cp932, {"saves", "slot1"}, true, "saves\\slot1\\", false},
        {Codepage::cp932, {"①", "ｱ"}, false, "\x87\x40\\\xb1", false},
        {Codepage::cp932, {"\xa0", "x"}, false, "\xa0\\x", true, true},  // not UTF-8
        {Codepage::cp932, {"é"}, false, "\xc3\xa9", true, true},           // no such character
        {Codepage::cp932, {"¥"}, false, "\xc2\xa5", true, true},           // iconv would write 0x5C
        {Codepage::cp1252, {"€uro"}, false, "\x80uro", false},
        {Codepage::utf8, {"表", "\xff"}, false, "表\\\xff", true, true},
        {Codepage::bytes, {"表", "\xa0"}, false, "表\\\xa0", false, true},
    };
    for (const Case& c : cases) {
        if (c.byte_names && !platform::NAMES_ARE_BYTES)
            continue;
        SCOPED_TRACE(std::string(codepage_name(c.cp)) + " " + c.name);
        NameEncoder encoder(c.cp);
        std::string name;
        const NameEncoder::Encoded e = encoder.encode(c.components, c.folder_only, name);
        EXPECT_EQ(hex(name), hex(c.name));
        EXPECT_EQ(e.as_bytes, c.as_bytes);
        EXPECT_EQ(e.why != nullptr, c.as_bytes);
    }
}

}  // namespace
}  // namespace db0
