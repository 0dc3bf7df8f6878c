// Code pages on Windows: the system's own tables (MultiByteToWideChar and
// WideCharToMultiByte), the ones a program of the game's era used.
#include "platform/win32_native.h"

#include <cerrno>
#include <utility>

namespace db0::platform {

namespace {

// The system's tables give a character to bytes that the code pages' own
// standards leave out: cp1252's five holes and cp932's 0x80 become C1
// controls, cp932's 0xA0 and 0xFD..0xFF and every user-defined row of
// cp936 and cp949 land in the private use area. glibc refuses those, and
// names must read the same on both systems, so here they are refused too.
// cp932's user-defined rows 0xF0..0xF9 (U+E000..U+E757) are in both.
bool in_standard(unsigned codepage, std::wstring_view text)
{
    for (const wchar_t c : text) {
        if (c >= 0x80 && c <= 0x9F)
            return false;
        if (c >= 0xE000 && c <= 0xF8FF && !(codepage == 932 && c <= 0xE757))
            return false;
    }
    return true;
}

}  // namespace

CodepageText& CodepageText::operator=(CodepageText&& o) noexcept
{
    if (this != &o) {
        codepage_ = std::exchange(o.codepage_, 0);
        to_utf8_ = std::exchange(o.to_utf8_, nullptr);
        from_utf8_ = std::exchange(o.from_utf8_, nullptr);
    }
    return *this;
}

// The tables are the system's, shared and stateless: nothing to release.
CodepageText::~CodepageText() = default;

CodepageText CodepageText::open(unsigned codepage, int& error)
{
    CodepageText t;
    if (codepage != 932 && codepage != 936 && codepage != 949 && codepage != 1252) {
        error = EINVAL;
        return t;
    }
    if (!::IsValidCodePage(codepage)) {
        error = ENOENT;
        return t;
    }
    t.codepage_ = codepage;
    return t;
}

bool CodepageText::to_utf8(std::string_view text, std::string& out)
{
    out.clear();
    if (!valid())
        return false;
    if (text.empty())
        return true;
    // Refused, not replaced: a byte sequence that is no character.
    const int n = ::MultiByteToWideChar(codepage_, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0)
        return false;
    std::wstring wide(size_t(n), L'\0');
    ::MultiByteToWideChar(codepage_, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(), n);
    return in_standard(codepage_, wide) && win32::to_utf8(wide, out);
}

bool CodepageText::from_utf8(std::string_view utf8, std::string& out)
{
    out.clear();
    std::wstring wide;
    return valid() && win32::to_wide(utf8, wide) && in_standard(codepage_, wide) &&
           win32::wide_to_codepage_exact(codepage_, wide, out);
}

}  // namespace db0::platform
