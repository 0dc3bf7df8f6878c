// A file written beside its target and renamed over it when complete, on
// Windows: a hidden name in the target's folder, removed when it is not
// committed.
#include <cerrno>
#include <utility>

#include "platform/win32_native.h"

namespace db0::platform {

namespace {

constexpr unsigned NAME_ATTEMPTS = 100;

std::string temporary_name(const std::string& base, unsigned attempt)
{
    return "." + base + "." + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".tmp";
}

// The last component of a path as given, before the system's rules drop
// a "." or ".." from it.
std::string_view last_component(std::string_view path)
{
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

}  // namespace

PendingFile PendingFile::create(const std::string& target, int& error)
{
    PendingFile p;
    const std::string_view given = last_component(target);
    if (given.empty() || given == "." || given == "..") {
        error = EISDIR;
        return p;
    }
    const std::wstring full = win32::resolve(Folder::current(), target, error);
    if (error != 0)
        return p;
    const size_t sep = full.find_last_of(L'\\');
    if (!win32::to_utf8(std::wstring_view(full).substr(sep + 1), p.base_)) {
        error = EILSEQ;
        return p;
    }
    p.folder_ = Folder(full.substr(0, sep));
    for (unsigned attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        const std::string name = temporary_name(p.base_, attempt);
        const std::wstring path = win32::join(p.folder_.path(), name, error);
        const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            p.file_ = File(reinterpret_cast<intptr_t>(h));
            p.temp_name_ = name;
            error = 0;
            return p;
        }
        error = win32::last_error();
        if (error != EEXIST)
            break;
    }
    return p;
}

PendingFile::~PendingFile()
{
    if (committed_ || temp_name_.empty())
        return;
    file_ = File();
    int error = 0;
    const std::wstring path = win32::join(folder_.path(), temp_name_, error);
    ::DeleteFileW(path.c_str());
}

int PendingFile::commit()
{
    return put_in_place(true);
}

int PendingFile::commit_new()
{
    return put_in_place(false);
}

int PendingFile::put_in_place(bool replace)
{
    // On the disk before the name points at it, so that a crash leaves the
    // old file or the new one, never a hollow file.
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(file_.native())))
        return win32::last_error();
    // Closed first: a file still open in this process can't be renamed
    // over another one on every file system.
    if (const int error = file_.close(); error != 0)
        return error;
    int error = 0;
    const std::wstring from = win32::join(folder_.path(), temp_name_, error);
    const std::wstring to = win32::join(folder_.path(), base_, error);
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(from.c_str(), to.c_str(), flags)) {
        renaming_failed_ = true;
        return win32::last_error();
    }
    committed_ = true;
    return 0;
}

}  // namespace db0::platform
