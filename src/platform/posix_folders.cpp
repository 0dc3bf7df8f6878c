// Folders on Linux: directory descriptors, names resolved one at a time
// with openat and mkdirat.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/platform.h"
#include "platform/posix_info.h"

namespace db0::platform {

namespace {

constexpr mode_t FOLDER_MODE = 0777;  // the umask decides, as for any tool

int folder_flags(const FolderOptions& options)
{
    // O_PATH: reaching the names below needs search permission only, as
    // chdir would; listing needs a descriptor that can read.
    const int access = options.list ? O_RDONLY : O_PATH;
    // O_DIRECTORY also matters for links: O_PATH with O_NOFOLLOW alone would open the link itself
    // instead of failing.
    return access | O_DIRECTORY | O_CLOEXEC | (options.follow_link ? 0 : O_NOFOLLOW);
}

Folder open_at(int dir, const char* name, const FolderOptions& options, int& error)
{
    const int flags = folder_flags(options);
    int fd = ::openat(dir, name, flags);
    if (fd < 0 && errno == ENOENT && options.create) {
        // EEXIST is accepted because another process may have made the folder since the first
        // open; the second open then decides whether it is one. Only the last part of a path is
        // created: with "a" missing, "a/b" still fails with ENOENT.
        if (::mkdirat(dir, name, FOLDER_MODE) != 0 && errno != EEXIST) {
            error = errno;
            return {};
        }
        fd = ::openat(dir, name, flags);
    }
    if (fd < 0) {
        error = errno;
        return {};
    }
    error = 0;
    return Folder(fd);
}

}  // namespace

Folder::Folder(Folder&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

Folder& Folder::operator=(Folder&& o) noexcept
{
    if (this != &o) {
        // AT_FDCWD is negative as well, so the current folder is never closed.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

Folder::~Folder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// AT_FDCWD is no real descriptor but a marker that the *at calls resolve anew each time, so this
// folder follows a later chdir.
Folder Folder::current()
{
    return Folder(AT_FDCWD);
}

bool Folder::valid() const
{
    return fd_ >= 0 || fd_ == AT_FDCWD;
}

Folder Folder::duplicate(int& error) const
{
    // fcntl can't duplicate the marker; it would fail with EBADF.
    if (fd_ == AT_FDCWD) {
        error = 0;
        return current();
    }
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    error = fd < 0 ? errno : 0;
    return Folder(fd);
}

Folder open_folder(const std::string& path, const FolderOptions& options, int& error)
{
    return open_at(AT_FDCWD, path.c_str(), options, error);
}

Folder open_folder_in(const Folder& parent, std::string_view name, const FolderOptions& options, int& error)
{
    const std::string n(name);
    return open_at(parent.fd(), n.c_str(), options, error);
}

// False means "not known to be empty": failures to open the listing give it too, and so does a
// folder that ignores case, even an empty one, since names differing only in case are one entry
// there.
bool folder_holds_nothing(const Folder& folder)
{
    // Opening "." gives a descriptor that can be read even when the folder's own is O_PATH, with a
    // reading position of its own.
    const int listing = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return false;
    long flags = 0;
    if (::ioctl(listing, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) {
        ::close(listing);
        return false;
    }
    // From here on closedir closes `listing`; only when fdopendir fails must it be closed by hand.
    DIR* d = ::fdopendir(listing);
    if (d == nullptr) {
        ::close(listing);
        return false;
    }
    bool empty = true;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

// Appends to names without clearing it, in the order the file system gives; after an error the
// names read so far remain.
int list_folder(const Folder& folder, std::vector<std::string>& names)
{
    // Read whole, through a descriptor of its own, so that only the
    // folder's handle stays open while its subfolders are walked.
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (d == nullptr) {
        // Saved before close can overwrite it.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return error;
    }
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // whatever emplace_back left there must be cleared.
        errno = 0;
    }
    const int error = errno;
    ::closedir(d);
    return error;
}

int entry_info(const Folder& folder, std::string_view name, bool follow_link, FileInfo& out)
{
    const std::string n(name);
    struct stat st;
    if (::fstatat(folder.fd(), n.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    out = info_from_stat(st);
    return 0;
}

int folder_info(const Folder& folder, FileInfo& out)
{
    struct stat st;
    // Going through "." works for AT_FDCWD too, which fstat would reject.
    if (::fstatat(folder.fd(), ".", &st, 0) != 0)
        return errno;
    out = info_from_stat(st);
    return 0;
}

int path_info(const std::string& path, FileInfo& out)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    out = info_from_stat(st);
    return 0;
}

}  // namespace db0::platform
