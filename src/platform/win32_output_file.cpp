// A file of an output tree that gets its name only once it is whole, on
// Windows: written under a hidden name in its folder, then moved to its
// name, or put in the place of the file there (which keeps that file's
// attributes, as opening and emptying it did).
#include <atomic>
#include <cerrno>
#include <string>

#include "platform/win32_native.h"

namespace db0::platform {

namespace {

constexpr unsigned NAME_ATTEMPTS = 100;

std::string hidden_name()
{
    static std::atomic<unsigned> next{0};
    return ".db0-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(next++) + ".tmp";
}

// What the target's attributes say of it, or INVALID_FILE_ATTRIBUTES with
// `error` set when it can't be told (0: nothing of that name).
DWORD attributes_of(const std::wstring& path, int& error)
{
    const DWORD a = ::GetFileAttributesW(path.c_str());
    error = 0;
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            error = win32::from_system(code);
    }
    return a;
}

}  // namespace

OutputFile OutputFile::create(const Folder& folder, std::string_view name, Create how, int& error)
{
    OutputFile f(folder, name, how);
    const std::wstring target = win32::join(folder.path(), name, error);
    if (error != 0)
        return {};
    if (how == Create::exclusive) {
        if (attributes_of(target, error) != INVALID_FILE_ATTRIBUTES)
            error = EEXIST;
        if (error != 0)
            return {};
    }
    for (unsigned attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        const std::string hidden = hidden_name();
        const std::wstring path = win32::join(folder.path(), hidden, error);
        const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            f.file_ = File(reinterpret_cast<intptr_t>(h));
            f.hidden_ = hidden;
            error = 0;
            return f;
        }
        error = win32::last_error();
        if (error != EEXIST)
            break;
    }
    return {};
}

OutputFile::~OutputFile()
{
    file_ = File();
    if (hidden_.empty())
        return;
    int error = 0;
    const std::wstring path = win32::join(folder_->path(), hidden_, error);
    ::DeleteFileW(path.c_str());
}

int OutputFile::commit()
{
    // Closed first: a failed close leaves no name, and a file still open
    // can't take the place of another on every file system.
    if (const int err = file_.close(); err != 0) {
        close_failed_ = true;
        return err;
    }
    int error = 0;
    const std::wstring from = win32::join(folder_->path(), hidden_, error);
    const std::wstring to = win32::join(folder_->path(), name_, error);
    const DWORD there = how_ == Create::truncate ? attributes_of(to, error) : INVALID_FILE_ATTRIBUTES;
    if (error != 0)
        return error;
    if (there == INVALID_FILE_ATTRIBUTES) {
        // A folder that came in between is something of that name too.
        if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) {
            const int err = win32::last_error();
            return how_ == Create::exclusive && err == EACCES ? EEXIST : err;
        }
    } else if ((there & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return EISDIR;
    } else if ((there & FILE_ATTRIBUTE_READONLY) != 0) {
        return EACCES;
    } else if (!::ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                               REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
        return win32::last_error();
    }
    hidden_.clear();
    return 0;
}

}  // namespace db0::platform
