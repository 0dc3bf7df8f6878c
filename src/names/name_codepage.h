// Names in the code page of the game that made the archive.
//
// A record's name is bytes. The format itself knows no character set: every
// byte 0x5C (backslash) separates, and the bytes are used as they are (the
// code page `bytes`). Games write those bytes in a legacy code page, though,
// and in the double-byte ones (cp932 for Japanese, cp936 for Chinese, cp949
// for Korean) 0x5C is also the second byte of many characters: 表 is 95 5C
// in cp932, so "表示\a.txt" split at every 0x5C gives a folder "\x95" and a
// file "示\a.txt" where the game meant a folder 表示. Read in its code page,
// such a name splits only at the backslashes that are characters, and each
// part becomes UTF-8, the file names of this system.
//
// Everything here is pure computation over bytes except the converter, the
// one place that asks the system how a code page maps to Unicode (the
// platform module: glibc's iconv on Linux). It sits behind
// CodepageConverter, so that a test can bring its own.
//
// Nothing here checks names for safety ("..", "/"): that is the extractor's
// rule (format/record_name.h, read_name), applied to the bytes and to
// what they convert to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db0 {

enum class Codepage : uint8_t {
    bytes,   // the format's own rule: every 0x5C separates, no conversion
    cp932,   // Japanese (Shift JIS with the NEC and IBM extensions)
    cp936,   // Simplified Chinese (GBK)
    cp949,   // Korean (Unified Hangul Code)
    cp1252,  // Western European
    utf8,    // UTF-8: names are checked, not converted
};

// The names the command line takes, in the order of the enum.
inline constexpr std::array<std::string_view, 6> CODEPAGE_NAMES = {"bytes",  "cp932",  "cp936",
                                                                   "cp949",  "cp1252", "utf-8"};

// "cp932" -> Codepage::cp932 and so on, exactly as in CODEPAGE_NAMES; nothing
// for any other text.
std::optional<Codepage> parse_codepage(std::string_view name);
std::string_view codepage_name(Codepage cp);

// Whether `byte` starts a double-byte character in `cp`: the byte after it
// belongs to the same character, whatever it is (0x5C included). Only cp932,
// cp936 and cp949 have such bytes; in UTF-8 no byte of a multi-byte
// sequence is below 0x80, so a 0x5C there is always a backslash.
bool is_lead_byte(Codepage cp, uint8_t byte);

// Splits `name` at every separator that is a character of `cp` and
// replaces `out` with the parts, empty ones included (so there is always
// one part more than separators). The parts are views into `name`. A lead
// byte at the very end of the name has no second byte and ends the last
// part as it is. For `bytes`, `cp1252` and `utf8` this is a split at every
// 0x5C.
void split_components(Codepage cp, std::string_view name, std::vector<std::string_view>& out);

// ---------------------------------------------------------------------------
// UTF-8

// Length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), or
// 0 when `s` is empty or does not start with one. Well-formed: no overlong
// forms, no surrogates, nothing above U+10FFFF.
size_t utf8_sequence_length(std::string_view s);
// Whether all of `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);
// Whether every byte is below 0x80. Those bytes are the same characters in
// every code page here, so such a name is its own UTF-8 and converts to
// itself.
bool is_ascii(std::string_view bytes);

// ---------------------------------------------------------------------------
// The system's converter

// Text in one code page to UTF-8 and back. Not safe to share between
// threads; each thread opens its own.
class CodepageConverter {
public:
    virtual ~CodepageConverter() = default;
    // Replaces `out` with `bytes`, text in the code page, as UTF-8. Returns
    // false when `bytes` hold a sequence that is no character of the code
    // page (then `out` holds anything).
    virtual bool to_utf8(std::string_view bytes, std::string& out) = 0;
    // Replaces `out` with `utf8` written in the code page. Returns false when
    // `utf8` is not well-formed UTF-8 or holds a character that the code page
    // does not have.
    virtual bool from_utf8(std::string_view utf8, std::string& out) = 0;
};

// The converter for `cp`, or nullptr with `error` set (an errno value) when
// the system has none. The legacy code pages use the system's tables
// (platform::CodepageText). `bytes` has no converter: it converts nothing
// (error EINVAL). `utf8` needs nothing from the system and always opens.
std::unique_ptr<CodepageConverter> open_converter(Codepage cp, int& error);
// The same without the reason, for the name decoder and encoder: they only
// tell that the converter is missing (missing_converter).
std::unique_ptr<CodepageConverter> open_converter(Codepage cp);
// Why names in `cp` are taken as their bytes when `converter` is what there
// is to convert them: nullptr when nothing is missing (there is a converter,
// or `cp` is `bytes`, which needs none).
const char* missing_converter(Codepage cp, const CodepageConverter* converter);

// ---------------------------------------------------------------------------
// Record names to the components to create

// Reads record names in one code page. One per thread: it holds a converter
// and the components of the last name it decoded.
class NameDecoder {
public:
    // Opens the converter that `cp` needs. Without one (the system lacks
    // it) every name falls back to its bytes, saying why.
    explicit NameDecoder(Codepage cp = Codepage::bytes);
    // With a converter of one's own.
    NameDecoder(Codepage cp, std::unique_ptr<CodepageConverter> converter);
    NameDecoder(NameDecoder&&) noexcept;
    NameDecoder& operator=(NameDecoder&&) noexcept;
    ~NameDecoder();

    Codepage codepage() const { return cp_; }

    struct Decoded {
        // Every component in order, empty ones included. Converted: each
        // part of split_components, as UTF-8. Not converted (the code page is
        // `bytes`, or the name fell back): the bytes split at every 0x5C.
        // Views valid until the next call to decode().
        std::span<const std::string_view> components;
        bool converted = false;
        // When the name fell back to its bytes, why; else nullptr.
        const char* fallback = nullptr;
    };

    // A name converts when every part converts, and when its UTF-8 converts
    // back to exactly the same bytes: cp932 writes some characters in two
    // ways (the NEC-selected IBM extensions, rows 0xED and 0xEE, repeat the
    // IBM ones at 0xFA..0xFC), and a name that would be packed back as other
    // bytes is a different name to the game. A part whose UTF-8 holds a
    // backslash or a zero byte does not convert either: it would not be one
    // file name. Names that do not convert fall back to their bytes whole,
    // so that every part of one name follows the same rule.
    Decoded decode(std::string_view name);

    // The name as a person should see it: the converted components joined
    // by backslashes, or the bytes when it does not convert.
    std::string shown(std::string_view name);

private:
    Codepage cp_;
    std::unique_ptr<CodepageConverter> converter_;
    const char* no_converter_ = nullptr;  // why there is none, when there is none
    std::vector<std::string_view> parts_;
    // text_[i] is what converted_[i], a part of an earlier name at the same
    // place, converts to (empty when nothing is known: an empty part is
    // ASCII and never looked up).
    std::vector<std::string> text_;
    std::vector<std::string> converted_;
    std::vector<std::string_view> views_;
    std::string back_;
};

// Joins the components with backslashes.
std::string join_components(std::span<const std::string_view> components);

// ---------------------------------------------------------------------------
// File names to record names

// Writes names of this system's files (UTF-8) as record names in one code
// page, for writers of archives. One per thread, like the decoder.
class NameEncoder {
public:
    explicit NameEncoder(Codepage cp = Codepage::bytes);
    NameEncoder(Codepage cp, std::unique_ptr<CodepageConverter> converter);
    NameEncoder(NameEncoder&&) noexcept;
    NameEncoder& operator=(NameEncoder&&) noexcept;
    ~NameEncoder();

    Codepage codepage() const { return cp_; }

    struct Encoded {
        // Some component was taken as its bytes, not converted.
        bool as_bytes = false;
        // Then why the first such one was not converted.
        const char* why = nullptr;
    };

    // Replaces `name` with `components` (a path, one file or folder name
    // each) written in the code page and joined by backslashes, with one
    // more after the last when `folder_only` is set. A component that is
    // well-formed UTF-8 is converted when the code page has its characters
    // and the bytes it gets convert back to the same text (converters stand
    // in near characters for some they lack). Any other component is taken
    // as its bytes: a name that did not convert was unpacked as its bytes
    // (NameDecoder), and packs back the same. With `bytes` every component
    // is taken as its bytes, and that is not reported. A component's bytes
    // are what the system takes for its name (platform::name_to_bytes: the
    // name itself on Linux, its ANSI code page on Windows).
    //
    // Whether the result reads back as the same components is the caller's
    // check, by the reader's rules (format/record_name.h, read_name):
    // bytes that were taken as they are may read as something else.
    // pack/tree_scan.h's RecordNaming does both, from a path to a name.
    Encoded encode(std::span<const std::string> components, bool folder_only, std::string& name);

private:
    Codepage cp_;
    std::unique_ptr<CodepageConverter> converter_;
    const char* no_converter_ = nullptr;
    std::string part_;
    std::string bytes_;
    std::string back_;
};

}  // namespace db0
