/*
 * Reaches and creates folders one descriptor at a time: a component is opened relative to the
 * folder before it, starting from the output folder. OutputTree keeps the output folder and the
 * innermost folder of the last call open, so consecutive records of one folder cost a key
 * comparison instead of a walk. The free functions work on such a descriptor: they look whether
 * the folder is empty, create a file in it and fill that file.
 */
#include "archive/output_tree.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive_format.h"

namespace db0 {

namespace {

constexpr mode_t FOLDER_MODE = 0777;  // the umask decides, as for any tool
constexpr mode_t FILE_MODE = 0666;
// O_PATH: entering a folder needs search permission only, as chdir would.
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Opens folder `name` in `dir`, creating it first when it does not exist.
int enter_folder(int dir, const char* name)
{
    int fd = ::openat(dir, name, FOLDER_FLAGS);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    // EEXIST is no failure: another thread may have made the folder since the open above. The
    // second open then decides, with ENOTDIR for a plain file or ENOENT for a dangling link.
    if (::mkdirat(dir, name, FOLDER_MODE) != 0 && errno != EEXIST)
        return -1;
    return ::openat(dir, name, FOLDER_FLAGS);
}

}  // namespace

int OutputTree::root()
{
    if (!root_.valid())
        root_.reset(enter_folder(start_dir_, OUTPUT_FOLDER));
    return root_.get();
}

OutputTree::Folder OutputTree::open_folders(std::span<const std::string_view> folders)
{
    Folder result;
    const int top = root();
    if (top < 0) {
        result.error = errno;
        result.failed = OUTPUT_FOLDER;
        return result;
    }
    if (folders.empty()) {
        result.fd = top;
        return result;
    }
    // Ending each component with the separator keeps {"a", "bc"} and {"ab", "c"} apart.
    std::string key;
    for (auto f : folders) {
        key.append(f);
        key.push_back(NAME_SEPARATOR);
    }
    if (cache_valid_ && key == cached_key_) {
        result.fd = cached_.get();
        return result;
    }
    // Invalidated before the walk, so that a failure midway can't leave a key that matches a
    // closed descriptor.
    cache_valid_ = false;
    cached_.reset();

    UniqueFd cur;
    std::string component;
    for (auto f : folders) {
        component.assign(f);
        // The parent in `cur` must stay open until this returns, since the open is relative to it.
        UniqueFd next(enter_folder(cur.valid() ? cur.get() : top, component.c_str()));
        if (!next.valid()) {
            result.error = errno;
            result.failed = f;
            return result;
        }
        cur = std::move(next);
    }
    cached_ = std::move(cur);
    cached_key_ = std::move(key);
    cache_valid_ = true;
    result.fd = cached_.get();
    return result;
}

bool holds_nothing(int dir)
{
    // An O_PATH descriptor can't be listed, so the folder is opened again through ".".
    UniqueFd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.valid())
        return false;
    long flags = 0;
    if (::ioctl(listing.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0)
        return false;
    DIR* d = ::fdopendir(listing.get());
    if (d == nullptr)
        return false;
    // The DIR owns the descriptor from here and closedir closes it; keeping it in `listing` would
    // close it twice.
    listing.release();
    bool empty = true;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

UniqueFd create_output_file(int dir, std::string_view name, bool exclusive)
{
    const std::string path(name);
    const int mode_flags = exclusive ? O_EXCL : O_TRUNC;
    return UniqueFd(::openat(dir, path.c_str(), O_WRONLY | O_CREAT | mode_flags | O_CLOEXEC, FILE_MODE));
}

int write_all(int fd, const void* data, size_t len)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (len != 0) {
        // A short write only moves `p` and `len` on, so 3 GiB takes at least three rounds.
        const ssize_t n = ::write(fd, p, len < (size_t(1) << 30) ? len : (size_t(1) << 30));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        len -= size_t(n);
    }
    return 0;
}

}  // namespace db0
