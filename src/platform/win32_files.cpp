// Files on Windows: handles, read at offsets (ReadFile with an OVERLAPPED
// offset), written at the file pointer.
#include "platform/win32_native.h"

#include <cerrno>
#include <winioctl.h>

namespace db0::platform {

namespace {

// ReadFile and WriteFile take 32-bit counts.
constexpr size_t MAX_CHUNK = size_t(1) << 30;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(const File& file)
{
    return reinterpret_cast<HANDLE>(file.native());
}

File file_of(HANDLE h)
{
    return File(reinterpret_cast<intptr_t>(h));
}

OVERLAPPED at(uint64_t offset)
{
    OVERLAPPED ov{};
    ov.Offset = DWORD(offset);
    ov.OffsetHigh = DWORD(offset >> 32);
    return ov;
}

int64_t file_pointer(HANDLE h)
{
    LARGE_INTEGER zero{}, now{};
    return ::SetFilePointerEx(h, zero, &now, FILE_CURRENT) ? now.QuadPart : -1;
}

}  // namespace

int File::close_native(intptr_t native)
{
    return ::CloseHandle(reinterpret_cast<HANDLE>(native)) ? 0 : win32::last_error();
}

ReadResult read_at(const File& file, uint64_t offset, void* dst, size_t len)
{
    ReadResult r;
    auto* out = static_cast<uint8_t*>(dst);
    while (r.got < len) {
        if (offset + r.got > uint64_t(INT64_MAX))
            break;
        const size_t chunk = len - r.got < MAX_CHUNK ? len - r.got : MAX_CHUNK;
        // An offset with a handle that is not overlapped: a read at that
        // offset, whatever other threads read at the same time.
        OVERLAPPED ov = at(offset + r.got);
        DWORD n = 0;
        if (!::ReadFile(handle_of(file), out + r.got, DWORD(chunk), &n, &ov)) {
            const DWORD code = ::GetLastError();
            if (code != ERROR_HANDLE_EOF && code != ERROR_BROKEN_PIPE)
                r.error = win32::from_system(code);
            break;
        }
        if (n == 0)
            break;
        r.got += n;
    }
    return r;
}

int write_all(const File& file, const void* data, size_t len)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (len != 0) {
        DWORD n = 0;
        if (!::WriteFile(handle_of(file), p, DWORD(len < MAX_CHUNK ? len : MAX_CHUNK), &n, nullptr))
            return win32::last_error();
        p += n;
        len -= n;
    }
    return 0;
}

int write_at(const File& file, uint64_t offset, const void* data, size_t len)
{
    // A write at an offset moves the file pointer of a handle that is not
    // overlapped: put it back, as the contract says.
    const HANDLE h = handle_of(file);
    const int64_t pointer = file_pointer(h);
    if (pointer < 0)
        return win32::last_error();
    const auto* p = static_cast<const uint8_t*>(data);
    int error = 0;
    while (len != 0 && error == 0) {
        OVERLAPPED ov = at(offset);
        DWORD n = 0;
        if (!::WriteFile(h, p, DWORD(len < MAX_CHUNK ? len : MAX_CHUNK), &n, &ov))
            error = win32::last_error();
        p += n;
        len -= n;
        offset += n;
    }
    LARGE_INTEGER back;
    back.QuadPart = pointer;
    if (!::SetFilePointerEx(h, back, nullptr, FILE_BEGIN) && error == 0)
        error = win32::last_error();
    return error;
}

int set_size(const File& file, uint64_t size)
{
    if (size > uint64_t(INT64_MAX))
        return EFBIG;
    const HANDLE h = handle_of(file);
    LARGE_INTEGER now;
    if (::GetFileSizeEx(h, &now) && uint64_t(now.QuadPart) < size) {
        // Sparse, so that the zeros past what was written cost no disk, as
        // a hole does on Linux. A file system without sparse files says no,
        // and the zeros are then written out by the system.
        DWORD unused = 0;
        ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
    }
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = int64_t(size);
    return ::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) ? 0 : win32::last_error();
}

uint64_t copy_range(const File&, uint64_t, const File&, uint64_t)
{
    // No copy of a range between two files inside the system here.
    return 0;
}

int flush_to_disk(const File& file)
{
    return ::FlushFileBuffers(handle_of(file)) ? 0 : win32::last_error();
}

int clone_file(const File&, const File&)
{
    // Block cloning (ReFS) is not asked for here: the caller copies.
    return EOPNOTSUPP;
}

int copy_permissions(const File&, const File&)
{
    return 0;
}

int file_info(const File& file, FileInfo& out)
{
    return win32::info_of(handle_of(file), out);
}

uint64_t file_size(const File& file)
{
    LARGE_INTEGER size;
    if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK || !::GetFileSizeEx(handle_of(file), &size) ||
        size.QuadPart < 0)
        return UINT64_MAX;
    return uint64_t(size.QuadPart);
}

File open_for_reading(const Folder& folder, const std::string& path, bool follow_link, int& error)
{
    const std::wstring p = win32::resolve(folder, path, error);
    if (error != 0)
        return {};
    // Backup semantics: a folder opens too, so that it can be told apart
    // (EISDIR) from a name that does not exist.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    File file = file_of(::CreateFileW(p.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file.valid()) {
        error = win32::last_error();
        return {};
    }
    FileInfo info;
    if (win32::info_of(handle_of(file), info) == 0) {
        if (info.kind == FileKind::folder) {
            error = EISDIR;
            return {};
        }
        if (info.kind == FileKind::link) {
            error = ELOOP;
            return {};
        }
    }
    error = 0;
    return file;
}

File open_for_update(const std::string& path, int& error)
{
    const std::wstring p = win32::resolve(Folder::current(), path, error);
    if (error != 0)
        return {};
    File file = file_of(::CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        error = win32::last_error();
        // A folder opened for writing refuses access: say what it is.
        const DWORD attributes = ::GetFileAttributesW(p.c_str());
        if (error == EACCES && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            error = EISDIR;
        return {};
    }
    FileInfo info;
    if (const int err = win32::info_of(handle_of(file), info); err != 0) {
        error = err;
        return {};
    }
    if (info.kind != FileKind::regular) {
        error = info.kind == FileKind::folder ? EISDIR : EINVAL;
        return {};
    }
    error = 0;
    return file;
}

File create_file(const Folder& folder, std::string_view name, Create how, int& error)
{
    const std::wstring p = win32::join(folder.path(), name, error);
    if (error != 0)
        return {};
    // Created, or opened and emptied: the file stays the one it was, as
    // O_TRUNC keeps it (CREATE_ALWAYS would replace its attributes too).
    const DWORD disposition = how == Create::exclusive ? CREATE_NEW : OPEN_ALWAYS;
    const HANDLE h =
        ::CreateFileW(p.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD code = ::GetLastError();
    File file = file_of(h);
    if (!file.valid()) {
        error = win32::from_system(code);
        // A folder of that name refuses access; say what is in the way.
        const DWORD attributes = ::GetFileAttributesW(p.c_str());
        if (error == EACCES && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            error = how == Create::exclusive ? EEXIST : EISDIR;
        return {};
    }
    if (how == Create::truncate && code == ERROR_ALREADY_EXISTS) {
        if (const int err = set_size(file, 0); err != 0) {
            error = err;
            return {};
        }
    }
    error = 0;
    return file;
}

}  // namespace db0::platform
