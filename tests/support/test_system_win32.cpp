/*
 * Gives the Windows side of the test support through the wide-character system calls. Removing
 * trees and reading long files turn their paths into the prefixed form first; making folders and
 * links and holding a file open pass them on as they are. Apart from make_unique_folder, which
 * throws when it finds no name, a failed system call here shows only in what is returned or left
 * behind.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <random>
#include <stdexcept>

#include "support/test_system.h"

namespace db0::test {

namespace fs = std::filesystem;

namespace {

// Every path below goes to the system with the "\\?\" prefix, so that the
// trees of the long-name tests come apart too.
std::wstring long_form(const fs::path& p)
{
    // Behind the prefix Windows takes a path literally, so it must already be absolute and have
    // backslashes only: C:/t/a becomes \\?\C:\t\a here.
    std::wstring w = fs::absolute(p).wstring();
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    return w.starts_with(L"\\\\?\\") ? w : L"\\\\?\\" + w;
}

void remove_long(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Windows won't delete an entry that is marked read-only.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        ::SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    // A link or junction to a folder goes, not what it leads to.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW entry;
        // The search handle is closed before the folder is removed below, as an open one would
        // keep the folder in use.
        const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring n = entry.cFileName;
                if (n != L"." && n != L"..")
                    remove_long(path + L"\\" + n);
            } while (::FindNextFileW(find, &entry));
            ::FindClose(find);
        }
    }
    // A link to a folder has the directory attribute as well, so it takes RemoveDirectoryW, which
    // removes just the link.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        ::RemoveDirectoryW(path.c_str());
    else
        ::DeleteFileW(path.c_str());
}

}  // namespace

fs::path make_unique_folder(const std::string& prefix)
{
    std::random_device seed;
    // The process id keeps two test processes apart even where random_device gives both the same
    // value.
    std::mt19937_64 rng(seed() ^ ::GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = fs::temp_directory_path() / (prefix + std::to_string(rng() % 1000000000));
        // Creating the folder is also the test whether the name is free, so two processes can't
        // both get it. Only a name already taken is worth another draw; any other error ends the
        // loop.
        if (::CreateDirectoryW(p.wstring().c_str(), nullptr))
            return p;
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("cannot make a scratch folder");
}

void remove_tree(const fs::path& root)
{
    remove_long(long_form(root));
}

bool make_folder_link(const fs::path& target, const fs::path& link)
{
    constexpr DWORD UNPRIVILEGED = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!::CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | UNPRIVILEGED))
        return false;
    // Some systems say yes and make nothing that leads anywhere.
    const DWORD attributes = ::GetFileAttributesW(link.wstring().c_str());
    // What was left may be a folder or a file, so both kinds of removal are tried, and the one
    // that doesn't fit just fails.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return true;
    ::RemoveDirectoryW(link.wstring().c_str());
    ::DeleteFileW(link.wstring().c_str());
    return false;
}

std::vector<uint8_t> read_long_path_file(const fs::path& path)
{
    const HANDLE h = ::CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    std::vector<uint8_t> out;
    // A file that can't be opened gives the same empty result as an empty file.
    if (h == INVALID_HANDLE_VALUE)
        return out;
    uint8_t buf[65536];
    DWORD n = 0;
    // At the end of the file ReadFile succeeds with a count of 0, which ends the loop.
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n != 0)
        out.insert(out.end(), buf, buf + n);
    ::CloseHandle(h);
    return out;
}

std::string name_bytes(const fs::path& name)
{
    const std::wstring w = name.wstring();
    // WideCharToMultiByte takes a length of 0 for an error, so an empty name is answered here.
    if (w.empty())
        return {};
    // The first call only asks for the size. The length is passed explicitly, so no terminating
    // null is counted.
    const int n = ::WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Leaving out FILE_SHARE_DELETE is what blocks renames and deletion. A failed open doesn't throw,
// so a test must ask held().
HeldOpen::HeldOpen(const std::filesystem::path& path)
    : handle_(::CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
{
}

HeldOpen::~HeldOpen()
{
    if (held())
        ::CloseHandle(handle_);
}

bool HeldOpen::held() const
{
    // CreateFileW reports failure by this value, not by null.
    return handle_ != INVALID_HANDLE_VALUE;
}

}  // namespace db0::test
