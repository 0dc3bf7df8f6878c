// A file of an output tree that gets its name only once it is whole, on
// Linux: nameless (O_TMPFILE) and linked in through /proc, else under a
// hidden name and renamed.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace db0::platform {

namespace {

constexpr mode_t FILE_MODE = 0666;
constexpr unsigned NAME_ATTEMPTS = 100;

// linkat gives a nameless file a name without privilege only through
// /proc/self/fd; where /proc is missing (a chroot), files get hidden names
// from the start, or none could be linked in.
bool proc_links_nameless()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// A name beside the target that no one else uses, short whatever the
// target's length: hidden, marked with the process, one per file.
std::string hidden_name()
{
    static std::atomic<unsigned> next{0};
    return ".db0-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".tmp";
}

// Gives the nameless file `fd` the name `name` in `dir`: by the descriptor
// itself where the kernel lets this process (a privilege, or newer
// kernels' rule for files it opened), which saves resolving a path
// through /proc, a third of what a small file costs; else through /proc.
int link_in(int fd, int dir, const std::string& name)
{
    static std::atomic<bool> by_descriptor{true};
    if (by_descriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != EPERM && errno != ENOENT && errno != EINVAL)
            return errno;
        by_descriptor.store(false, std::memory_order_relaxed);
    }
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Puts the file named `from` in `dir` at `to` only where nothing of that
// name exists: a hard link does it at once; a file system without them
// may still rename without replacing.
int place_new(int dir, const std::string& from, const std::string& to)
{
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
        ::unlinkat(dir, from.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return errno;
    return ::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// Writes what `from` holds over `to`, which opening follows (a link) or
// takes as it is (a device), as create_file would have written it.
int write_through(int from, int dir, const std::string& to)
{
    File out(::openat(dir, to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, FILE_MODE));
    if (!out.valid())
        return errno;
    const File in(::dup(from));
    if (!in.valid())
        return errno;
    const uint64_t size = file_size(in);
    uint64_t done = copy_range(in, 0, out, size);
    char buffer[64 * 1024];
    while (done < size) {
        const ReadResult r = read_at(in, done, buffer, sizeof buffer);
        if (r.error != 0)
            return r.error;
        if (r.got == 0)
            break;
        if (const int err = write_all(out, buffer, r.got); err != 0)
            return err;
        done += r.got;
    }
    return out.close();
}

}  // namespace

OutputFile OutputFile::create(const Folder& folder, std::string_view name, Create how, int& error)
{
    OutputFile f(folder, name, how);
    const int dir = folder.fd();
    if (how == Create::exclusive) {
        struct stat st;
        if (::fstatat(dir, f.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            error = EEXIST;
            return {};
        }
        if (errno != ENOENT) {
            error = errno;
            return {};
        }
    }
    // Read too: what is there by that name may be written through from it.
    int fd = -1;
    bool hidden = !proc_links_nameless();
    if (!hidden) {
        fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, FILE_MODE);
        // No O_TMPFILE here (EOPNOTSUPP; EISDIR on old kernels).
        hidden = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
    }
    for (unsigned attempt = 0; hidden && fd < 0 && attempt < NAME_ATTEMPTS; ++attempt) {
        if (attempt != 0 && errno != EEXIST)
            break;
        f.hidden_ = hidden_name();
        fd = ::openat(dir, f.hidden_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, FILE_MODE);
    }
    if (fd < 0) {
        error = errno;
        f.hidden_.clear();
        return {};
    }
    f.file_ = File(fd);
    error = 0;
    return f;
}

OutputFile::~OutputFile()
{
    // A nameless file goes with its descriptor.
    file_ = File();
    if (!hidden_.empty())
        ::unlinkat(folder_->fd(), hidden_.c_str(), 0);
}

int OutputFile::commit()
{
    const int dir = folder_->fd();
    const int fd = int(file_.native());
    if (hidden_.empty()) {
        // The usual case: nothing of that name, and the nameless file
        // takes it.
        const int err = link_in(fd, dir, name_);
        if (err != EEXIST || how_ == Create::exclusive) {
            if (err != 0)
                return err;
            if (const int closed = file_.close(); closed != 0) {
                close_failed_ = true;
                ::unlinkat(dir, name_.c_str(), 0);
                return closed;
            }
            return 0;
        }
    }
    // What is there goes as opening it for writing would have had it.
    struct stat old;
    if (how_ == Create::truncate && ::fstatat(dir, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(old.st_mode))
            return EISDIR;
        if (!S_ISREG(old.st_mode))
            return write_through(fd, dir, name_);
        if (::faccessat(dir, name_.c_str(), W_OK, AT_EACCESS) != 0)
            return errno;
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return errno;
    }
    for (unsigned attempt = 0; hidden_.empty(); ++attempt) {
        const std::string name = hidden_name();
        const int err = link_in(fd, dir, name);
        if (err == 0)
            hidden_ = name;
        else if (err != EEXIST || attempt == NAME_ATTEMPTS)
            return err;
    }
    // Closed before it takes the name, so that a failed close leaves none.
    if (const int err = file_.close(); err != 0) {
        close_failed_ = true;
        return err;
    }
    const int err = how_ == Create::exclusive                               ? place_new(dir, hidden_, name_)
                    : ::renameat(dir, hidden_.c_str(), dir, name_.c_str()) == 0 ? 0
                                                                                : errno;
    if (err == 0)
        hidden_.clear();
    return err;
}

}  // namespace db0::platform
