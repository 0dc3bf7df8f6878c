// Folders on Windows: absolute "\\?\" paths, built from the folder the run
// started in, one checked name at a time.
#include <cerrno>
#include <utility>

#include "platform/win32_native.h"

namespace db0::platform {

namespace {

// Compares up to the terminator, so names such as ".git" or "..." do not match.
bool is_dot_entry(const wchar_t* name)
{
    return (name[0] == L'.' && name[1] == 0) || (name[0] == L'.' && name[1] == L'.' && name[2] == 0);
}

// Opens the folder at `path`, creating it first when asked.
Folder open_path(std::wstring path, const FolderOptions& options, int& error)
{
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        // Only the last component may be missing. ERROR_PATH_NOT_FOUND means that a parent is
        // missing, and CreateDirectoryW makes one level only, so that case fails even with create
        // set.
        const bool missing = code == ERROR_FILE_NOT_FOUND;
        if (!missing || !options.create) {
            error = win32::from_system(code);
            return {};
        }
        // Another process may make the entry between the query and this call, so an existing one
        // is accepted. The attributes are then read again, since it may be a file, which the check
        // below turns into ENOTDIR.
        if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            error = win32::last_error();
            return {};
        }
        attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            error = win32::last_error();
            return {};
        }
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ENOTDIR;
        return {};
    }
    // Not every reparse point is a link, so the attribute alone refuses nothing: the entry itself
    // is queried, and only the link kind gives ELOOP.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !options.follow_link) {
        FileInfo info;
        if (win32::info_at(path, false, info) == 0 && info.kind == FileKind::link) {
            error = ELOOP;
            return {};
        }
    }
    error = 0;
    return Folder(std::move(path));
}

}  // namespace

// The exchange leaves the source with an empty path, so its valid() turns false; a plain string
// move would not promise that.
Folder::Folder(Folder&& o) noexcept : path_(std::exchange(o.path_, {})) {}

Folder& Folder::operator=(Folder&& o) noexcept
{
    path_ = std::exchange(o.path_, {});
    return *this;
}

Folder::~Folder() = default;

Folder Folder::current()
{
    // The first call counts the terminator, the second does not: for "C:\a" they return 5 and 4. A
    // result of size or more means that the directory changed to a longer one in between, and the
    // Folder returned is then invalid.
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring cwd(size, L'\0');
    const DWORD n = ::GetCurrentDirectoryW(size, cwd.data());
    if (n == 0 || n >= size)
        return {};
    cwd.resize(n);
    return Folder(win32::prefixed(std::move(cwd)));
}

bool Folder::valid() const
{
    return !path_.empty();
}

Folder Folder::duplicate(int& error) const
{
    // A Folder is only its path, with no handle behind it, so a copy cannot fail the way
    // duplicating a descriptor can.
    error = 0;
    return Folder(path_);
}

Folder open_folder(const std::string& path, const FolderOptions& options, int& error)
{
    const std::wstring p = win32::resolve(Folder::current(), path, error);
    if (error != 0)
        return {};
    return open_path(p, options, error);
}

Folder open_folder_in(const Folder& parent, std::string_view name, const FolderOptions& options, int& error)
{
    std::wstring p = win32::join(parent.path(), name, error);
    if (error != 0)
        return {};
    return open_path(std::move(p), options, error);
}

bool folder_holds_nothing(const Folder& folder)
{
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileExW((folder.path() + L"\\*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
    // A folder that cannot be listed is reported as not empty.
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool empty = true;
    do {
        // The listing includes "." and "..", so the first entry alone proves nothing.
        if (!is_dot_entry(entry.cFileName)) {
            empty = false;
            break;
        }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return empty;
}

int list_folder(const Folder& folder, std::vector<std::string>& names)
{
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileExW((folder.path() + L"\\*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return win32::last_error();
    int error = 0;
    std::string name;
    do {
        if (is_dot_entry(entry.cFileName))
            continue;
        // A name that is no UTF-16 (a lone surrogate) has no UTF-8 either.
        if (!win32::to_utf8(entry.cFileName, name)) {
            // The bad name is noted and the listing goes on: names then holds every other entry
            // although the result is EILSEQ. The continue still runs the loop's condition, which
            // fetches the next entry.
            error = EILSEQ;
            continue;
        }
        names.push_back(name);
    } while (::FindNextFileW(find, &entry));
    // Read before FindClose, which may overwrite it. The loop ends on any failure of
    // FindNextFileW, and only ERROR_NO_MORE_FILES means that the whole folder was seen.
    const DWORD code = ::GetLastError();
    ::FindClose(find);
    if (error == 0 && code != ERROR_NO_MORE_FILES)
        error = win32::from_system(code);
    return error;
}

int entry_info(const Folder& folder, std::string_view name, bool follow_link, FileInfo& out)
{
    int error = 0;
    const std::wstring p = win32::join(folder.path(), name, error);
    return error != 0 ? error : win32::info_at(p, follow_link, out);
}

int folder_info(const Folder& folder, FileInfo& out)
{
    // The stored path has no separator at its end, and for a drive "\\?\C:" names the volume, not
    // its root folder; the added separator makes it the folder.
    return win32::info_at(folder.path() + L"\\", true, out);
}

int path_info(const std::string& path, FileInfo& out)
{
    int error = 0;
    const std::wstring p = win32::resolve(Folder::current(), path, error);
    return error != 0 ? error : win32::info_at(p, true, out);
}

}  // namespace db0::platform
