// "\\?\" paths on Windows: built from a folder's path and checked names, or
// resolved from a path a person gave.
#include <cerrno>

#include "platform/win32_native.h"

namespace db0::platform::win32 {

namespace {

constexpr std::wstring_view PREFIX = L"\\\\?\\";
constexpr std::wstring_view UNC_PREFIX = L"\\\\?\\UNC\\";

bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The path without its "\\?\" prefix, as the system's path functions take
// it: "\\?\C:\x" is "C:\x", "\\?\UNC\server\share" is "\\server\share".
std::wstring plain(const std::wstring& path)
{
    if (path.starts_with(UNC_PREFIX))
        return L"\\\\" + path.substr(UNC_PREFIX.size());
    if (path.starts_with(PREFIX))
        return path.substr(PREFIX.size());
    return path;
}

}  // namespace

std::wstring prefixed(std::wstring full)
{
    while (full.size() > 1 && is_separator(full.back()))
        full.pop_back();
    if (full.starts_with(PREFIX))
        return full;
    if (full.starts_with(L"\\\\"))
        return std::wstring(UNC_PREFIX) + full.substr(2);
    return std::wstring(PREFIX) + full;
}

namespace {

bool is_absolute(std::wstring_view p)
{
    return (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) ||
           (p.size() >= 3 && p[1] == L':' && is_separator(p[2]));
}

// Whether a relative path has a component that the system's path rules
// would change ("." and ".."); other paths are joined as they are.
bool needs_resolving(std::wstring_view p)
{
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < p.size() && !is_separator(p[end]))
            ++end;
        const std::wstring_view c = p.substr(start, end - start);
        if (c == L"." || c == L"..")
            return true;
        if (end == p.size())
            return false;
        start = end + 1;
    }
}

std::wstring full_path(const std::wstring& path, int& error)
{
    DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring out;
    while (size != 0) {
        out.resize(size);
        const DWORD n = ::GetFullPathNameW(path.c_str(), size, out.data(), nullptr);
        if (n < size) {
            out.resize(n);
            return out;
        }
        size = n;
    }
    error = last_error();
    return {};
}

}  // namespace

std::wstring join(const std::wstring& folder, std::string_view name, int& error)
{
    std::wstring wide;
    if (!to_wide(name, wide)) {
        error = EILSEQ;
        return {};
    }
    error = 0;
    return folder + L"\\" + wide;
}

std::wstring resolve(const Folder& folder, std::string_view path, int& error)
{
    std::wstring wide;
    if (!to_wide(path, wide)) {
        error = EILSEQ;
        return {};
    }
    error = 0;
    if (wide.starts_with(PREFIX))
        return wide;
    if (wide.empty())
        return folder.path();
    std::wstring full;
    if (is_absolute(wide) || is_separator(wide[0]) || (wide.size() >= 2 && wide[1] == L':')) {
        // Absolute, or relative to the root or the folder of a drive: the
        // system's own rules.
        full = full_path(wide, error);
    } else if (!needs_resolving(wide)) {
        for (wchar_t& c : wide)
            if (c == L'/')
                c = L'\\';
        return prefixed(folder.path() + L"\\" + wide);
    } else {
        full = full_path(plain(folder.path()) + L"\\" + wide, error);
    }
    return error == 0 ? prefixed(std::move(full)) : std::wstring();
}

int info_of(HANDLE handle, FileInfo& out)
{
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
        out = {};
        out.kind = type == FILE_TYPE_PIPE ? FileKind::pipe : FileKind::device;
        return 0;
    }
    if (!::GetFileInformationByHandle(handle, &info))
        return last_error();
    out.size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    out.id = {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    out.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::folder : FileKind::regular;
    out.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Only symbolic links and junctions lead elsewhere; other reparse
        // points (placeholders of cloud files, deduplicated files) are the
        // file itself.
        FILE_ATTRIBUTE_TAG_INFO tag;
        if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
            (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT))
            out.kind = FileKind::link;
    }
    if (out.kind != FileKind::regular)
        out.size = 0;
    return 0;
}

int info_at(const std::wstring& path, bool follow_link, FileInfo& out)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    const int error = info_of(h, out);
    ::CloseHandle(h);
    return error;
}

}  // namespace db0::platform::win32
