// The process on Windows: usable cores, the command line, the standard
// streams.
#include "platform/win32_native.h"

#include <bit>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <thread>

namespace db0::platform {

unsigned usable_cores()
{
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return unsigned(std::popcount(uint64_t(process)));
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

std::vector<std::string> arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i) {
        std::string arg;
        win32::to_utf8(wide[i], arg);
        out.push_back(std::move(arg));
    }
    ::LocalFree(wide);
    return out;
}

bool is_terminal(std::FILE* stream)
{
    // A console, not any character device: NUL is one too.
    DWORD mode = 0;
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

namespace {

long write_handle(DWORD which, const void* data, size_t len, int& error)
{
    // The handle itself, past the C runtime: its text mode would add "\r".
    // A console takes text through its wide-character interface.
    const HANDLE handle = ::GetStdHandle(which);
    if (DWORD mode = 0; ::GetConsoleMode(handle, &mode))
        return win32::write_console(handle, data, len, error);
    DWORD n = 0;
    const DWORD chunk = DWORD(len < (size_t(1) << 30) ? len : size_t(1) << 30);
    if (!::WriteFile(handle, data, chunk, &n, nullptr)) {
        error = win32::last_error();
        return -1;
    }
    return long(n);
}

}  // namespace

long write_standard_output(const void* data, size_t len, int& error)
{
    return write_handle(STD_OUTPUT_HANDLE, data, len, error);
}

int wait_for_standard_output()
{
    // Windows' pipes and files block a write until it is taken: nothing
    // comes back as "full" to wait for.
    return 0;
}

long write_standard_error(const void* data, size_t len, int& error)
{
    return write_handle(STD_ERROR_HANDLE, data, len, error);
}

int wait_for_standard_error()
{
    return 0;
}

void set_binary(std::FILE* stream)
{
    std::fflush(stream);
    ::_setmode(::_fileno(stream), _O_BINARY);
}

}  // namespace db0::platform
