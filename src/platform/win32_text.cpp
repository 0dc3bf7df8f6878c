// UTF-8, UTF-16 and the ANSI code page on Windows.
#include "platform/win32_native.h"

namespace db0::platform::win32 {

// Converts in two passes: the first call has no buffer and only counts the UTF-16 units, the
// second fills `out`. Malformed UTF-8 fails the count, so false leaves `out` empty. "é" (2 bytes)
// gives n = 1.
bool to_wide(std::string_view utf8, std::wstring& out)
{
    out.clear();
    // The system call reports a zero length as an error, so empty text is answered here as a
    // success.
    if (utf8.empty())
        return true;
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(size_t(n));
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), out.data(), n);
    return true;
}

bool to_utf8(std::wstring_view wide, std::string& out)
{
    out.clear();
    if (wide.empty())
        return true;
    // With this flag a surrogate without its partner is an error instead of becoming a replacement
    // character.
    const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), int(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
    if (n <= 0)
        return false;
    out.resize(size_t(n));
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), int(wide.size()), out.data(), n, nullptr,
                          nullptr);
    return true;
}

// A failed conversion returns an empty string, the same as empty input; callers get no other sign
// of it.
std::wstring ansi_to_wide(std::string_view bytes)
{
    std::wstring out;
    if (bytes.empty())
        return out;
    const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    if (n <= 0)
        return out;
    out.resize(size_t(n));
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), out.data(), n);
    return out;
}

std::string wide_to_ansi(std::wstring_view wide)
{
    std::string out;
    if (wide.empty())
        return out;
    // No flags and no "defaulted" result: a character outside the code page is silently replaced.
    // wide_to_codepage_exact is the variant that reports this.
    const int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return out;
    out.resize(size_t(n));
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool wide_to_codepage_exact(unsigned codepage, std::wstring_view wide, std::string& out)
{
    out.clear();
    if (wide.empty())
        return true;
    BOOL defaulted = FALSE;
    // Without WC_NO_BEST_FIT_CHARS a lookalike could be substituted and `defaulted` would stay
    // FALSE, hiding the loss.
    const int n = ::WideCharToMultiByte(codepage, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr, 0,
                                        nullptr, &defaulted);
    if (n <= 0)
        return false;
    out.resize(size_t(n));
    ::WideCharToMultiByte(codepage, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), out.data(), n, nullptr,
                          &defaulted);
    // On false after a replacement, `out` still holds the converted text with the default
    // character in it.
    return !defaulted;
}

}  // namespace db0::platform::win32

namespace db0::platform {

void name_from_bytes(std::string_view bytes, std::string& out)
{
    // What CreateFileA and its kin make of these bytes.
    if (!win32::to_utf8(win32::ansi_to_wide(bytes), out))
        out.clear();
}

// False comes with two kinds of `out`: the unchanged input if `name` is not valid UTF-8, otherwise
// whatever the inexact conversion left.
bool name_to_bytes(std::string_view name, std::string& out)
{
    std::wstring wide;
    if (!win32::to_wide(name, wide)) {
        out.assign(name);
        return false;
    }
    return win32::wide_to_codepage_exact(CP_ACP, wide, out);
}

}  // namespace db0::platform
