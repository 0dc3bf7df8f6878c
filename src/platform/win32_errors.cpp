// Windows error codes as errno values, and the text of either.
#include <cerrno>
#include <cstring>

#include "platform/win32_native.h"

namespace db0::platform {

namespace {

// Codes kept as Windows codes sit above every errno value.
constexpr int SYSTEM_CODE = 0x20000000;

// Not in every SDK's headers.
constexpr DWORD STOPPED_ON_SYMLINK = 681;

struct Mapping {
    DWORD code;
    int error;
};

// The codes that file work meets, where an errno says the same: callers
// act on ENOENT, EEXIST, ENOTDIR and EISDIR, and messages then read the
// same on both systems.
constexpr Mapping MAPPINGS[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_CRC, EIO},
    {ERROR_READ_FAULT, EIO},
    {ERROR_WRITE_FAULT, EIO},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    {STOPPED_ON_SYMLINK, ELOOP},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
};

std::string system_text(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n != 0)
        win32::to_utf8(std::wstring_view(text, n), out);
    if (text != nullptr)
        ::LocalFree(text);
    // The system's sentences end in a full stop and a line break.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "Windows error " + std::to_string(code) : out;
}

}  // namespace

int win32::from_system(DWORD code)
{
    for (const Mapping& m : MAPPINGS)
        if (m.code == code)
            return m.error;
    return SYSTEM_CODE | int(code & 0xFFFF);
}

std::string error_text(int error)
{
    if (error == INTERRUPTED) {
        const std::string name = interruption_name();
        return name.empty() ? "interrupted" : "interrupted by " + name;
    }
    if ((error & SYSTEM_CODE) != 0)
        return system_text(DWORD(error & ~SYSTEM_CODE));
    // The C runtime knows no name for the errno values it lacks.
    if (error == ELOOP)
        return "Too many levels of symbolic links";
    return std::strerror(error);
}

}  // namespace db0::platform
