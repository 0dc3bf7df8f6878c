// The console on Windows: its width, text written through its
// wide-character interface, and a window that stays until a key is
// pressed.
#include "platform/win32_native.h"

#include <io.h>

namespace db0::platform {

namespace {

// The length of the UTF-8 sequence that the lead byte `c` starts, 0 for a
// byte that starts none.
size_t utf8_length(unsigned char c)
{
    return c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
}

// Whether `text` starts with a well-formed UTF-8 sequence of more than one
// byte; `len` is its length.
bool starts_with_utf8(std::string_view text, size_t& len)
{
    len = utf8_length(static_cast<unsigned char>(text[0]));
    return len > 1 && len <= text.size() &&
           ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(len), nullptr, 0) > 0;
}

void append(std::wstring& out, unsigned codepage, std::string_view run)
{
    if (run.empty())
        return;
    const int n = ::MultiByteToWideChar(codepage, 0, run.data(), int(run.size()), nullptr, 0);
    if (n <= 0)
        return;
    const size_t at = out.size();
    out.resize(at + size_t(n));
    ::MultiByteToWideChar(codepage, 0, run.data(), int(run.size()), out.data() + at, n);
}

}  // namespace

std::wstring win32::console_text(std::string_view bytes)
{
    // Runs of one kind: where a byte above 0x7F is no part of a UTF-8
    // sequence, the run is read in the ANSI code page (taking a lead byte's
    // partner with it), until a UTF-8 sequence starts another run. ASCII
    // reads the same in both and joins the run it is in.
    std::wstring out;
    enum class Kind { either, utf8, ansi } kind = Kind::either;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        const Kind here = starts_with_utf8(bytes.substr(i), len) ? Kind::utf8 : Kind::ansi;
        if (kind != Kind::either && here != kind) {
            append(out, kind == Kind::utf8 ? CP_UTF8 : CP_ACP, bytes.substr(start, i - start));
            start = i;
        }
        kind = here;
        i += here == Kind::utf8 ? len : ::IsDBCSLeadByte(c) && i + 1 < bytes.size() ? 2 : 1;
    }
    append(out, kind == Kind::ansi ? CP_ACP : CP_UTF8, bytes.substr(start));
    return out;
}

long win32::write_console(HANDLE console, const void* data, size_t len, int& error)
{
    const std::wstring text = console_text({static_cast<const char*>(data), len});
    for (size_t done = 0; done < text.size();) {
        DWORD n = 0;
        const DWORD chunk = DWORD(text.size() - done < 16384 ? text.size() - done : 16384);
        if (!::WriteConsoleW(console, text.data() + done, chunk, &n, nullptr) || n == 0) {
            error = win32::last_error();
            return -1;
        }
        done += n;
    }
    return long(len);
}

unsigned terminal_columns(std::FILE* stream)
{
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (h == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(h, &info))
        return 0;
    return unsigned(info.srWindow.Right - info.srWindow.Left + 1);
}

bool alone_in_console()
{
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode))
        return false;
    DWORD processes[2];
    return ::GetConsoleProcessList(processes, 2) == 1;
}

void wait_for_key_press()
{
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE shown = ::GetStdHandle(STD_ERROR_HANDLE);
    static constexpr wchar_t PROMPT[] = L"\nPress any key to close this window.";
    DWORD n = 0;
    ::WriteConsoleW(shown, PROMPT, DWORD(sizeof PROMPT / sizeof PROMPT[0] - 1), &n, nullptr);
    ::FlushConsoleInputBuffer(in);
    INPUT_RECORD record;
    while (::ReadConsoleInputW(in, &record, 1, &n) && n == 1)
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            break;
}

}  // namespace db0::platform
