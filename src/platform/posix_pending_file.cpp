// A file written beside its target and renamed over it when complete, on
// Linux: nameless (O_TMPFILE) until the commit where the file system can.
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/platform.h"

namespace db0::platform {

namespace {

constexpr mode_t FILE_MODE = 0666;
constexpr unsigned NAME_ATTEMPTS = 100;

// A name beside the target that no one else uses: hidden, and marked with
// the process id.
std::string temporary_name(const std::string& base, unsigned attempt)
{
    return "." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// Gives the nameless file `fd` the name `name` in `dir`: through /proc,
// which needs no privilege, else by the descriptor itself.
int link_nameless(int fd, int dir, const std::string& name)
{
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno == EEXIST)
        return errno;
    return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Gives the new file `fd` the permissions, owner and group of the regular
// file `name` in `dir` that it is to replace (nothing when there is none).
// The owner first: a change of owner clears the set-user-ID bits.
int take_over_attributes(int dir, const std::string& name, int fd)
{
    struct stat old;
    if (::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode))
        return 0;
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return errno;
    // Another owner only where the process may give it (root); another
    // group where it is one of the process's groups.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)::fchown(fd, uid_t(-1), old.st_gid);
    return ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace

PendingFile PendingFile::create(const std::string& target, int& error)
{
    PendingFile p;
    const std::filesystem::path path(target);
    p.base_ = path.filename().string();
    if (p.base_.empty() || p.base_ == "." || p.base_ == "..") {
        error = EISDIR;
        return p;
    }
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    p.folder_ = open_folder(folder, {}, error);
    if (!p.folder_.valid())
        return p;
    const int dir = p.folder_.fd();
    int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, FILE_MODE);
    for (unsigned attempt = 0; fd < 0 && attempt < NAME_ATTEMPTS; ++attempt) {
        // No O_TMPFILE here (EOPNOTSUPP, or EISDIR on old kernels): fall
        // back to a hidden name.
        if (attempt == 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            break;
        if (attempt != 0 && errno != EEXIST)
            break;
        p.temp_name_ = temporary_name(p.base_, attempt);
        fd = ::openat(dir, p.temp_name_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, FILE_MODE);
    }
    if (fd < 0) {
        error = errno;
        p.temp_name_.clear();
        return p;
    }
    p.file_ = File(fd);
    error = 0;
    return p;
}

PendingFile::~PendingFile()
{
    if (!committed_ && !temp_name_.empty())
        ::unlinkat(folder_.fd(), temp_name_.c_str(), 0);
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
    const int fd = int(file_.native());
    const int dir = folder_.fd();
    // On the disk before the name points at it, so that a crash leaves the
    // old file or the new one, never a hollow file.
    if (::fdatasync(fd) != 0)
        return errno;
    if (replace)
        if (const int err = take_over_attributes(dir, base_, fd); err != 0)
            return err;
    renaming_failed_ = true;
    if (!replace && temp_name_.empty()) {
        // A link never replaces anything: the nameless file gets the
        // target's name, or nothing happens.
        if (const int err = link_nameless(fd, dir, base_); err != 0)
            return err;
    } else {
        if (temp_name_.empty()) {
            // Give the nameless file a hidden name, then rename that over
            // the target: a link can't replace an existing file, a rename
            // can.
            for (unsigned attempt = 0;; ++attempt) {
                const std::string name = temporary_name(base_, attempt);
                const int err = link_nameless(fd, dir, name);
                if (err == 0) {
                    temp_name_ = name;
                    break;
                }
                if (err != EEXIST || attempt == NAME_ATTEMPTS)
                    return err;
            }
        }
        const bool placed = replace ? ::renameat(dir, temp_name_.c_str(), dir, base_.c_str()) == 0
                                    : ::linkat(dir, temp_name_.c_str(), dir, base_.c_str(), 0) == 0;
        if (!placed)
            return errno;
        if (!replace)
            ::unlinkat(dir, temp_name_.c_str(), 0);
    }
    renaming_failed_ = false;
    committed_ = true;
    // The target is the new file from here on, whole and on the disk, so
    // nothing below may be reported as a failure that left it as it was.
    // Flushing the folder makes the rename itself survive a crash; where it
    // can't be flushed, a crash brings back the old file, also whole.
    if (const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); listing >= 0) {
        (void)::fsync(listing);
        ::close(listing);
    }
    (void)file_.close();
    return 0;
}

}  // namespace db0::platform
