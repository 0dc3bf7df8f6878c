// Files on Linux: descriptors, read and written at offsets (pread/pwrite),
// copied inside the kernel.
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_info.h"

namespace db0::platform {

namespace {

// One call moves at most this much: a larger count is cut by the kernel
// anyway, and the loops above go on.
constexpr size_t MAX_CHUNK = size_t(1) << 30;
constexpr mode_t FILE_MODE = 0666;  // the umask decides, as for any tool

int fd_of(const File& file)
{
    return int(file.native());
}

}  // namespace

int File::close_native(intptr_t native)
{
    // Linux releases the descriptor even when close fails: never retry.
    return ::close(int(native)) == 0 ? 0 : errno;
}

// Calls pread until len bytes are in, the file ends or a call fails. r.got also counts what
// arrived before a failure, so a short count means the end only when r.error is 0. The
// descriptor's own position doesn't move.
ReadResult read_at(const File& file, uint64_t offset, void* dst, size_t len)
{
    ReadResult r;
    auto* out = static_cast<uint8_t*>(dst);
    while (r.got < len) {
        // pread takes a signed offset; past that the file has no bytes.
        if (offset + r.got > uint64_t(INT64_MAX))
            break;
        const size_t chunk = len - r.got < MAX_CHUNK ? len - r.got : MAX_CHUNK;
        const ssize_t n = ::pread(fd_of(file), out + r.got, chunk, off_t(offset + r.got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            r.error = errno;
            break;
        }
        if (n == 0)
            break;
        r.got += size_t(n);
    }
    return r;
}

// Writes at the descriptor's position, which moves on, so successive calls follow one another. A
// short write is no failure: the rest is tried again. After an error, part of the data may already
// be in the file.
int write_all(const File& file, const void* data, size_t len)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (len != 0) {
        const ssize_t n = ::write(fd_of(file), p, len < MAX_CHUNK ? len : MAX_CHUNK);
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

int write_at(const File& file, uint64_t offset, const void* data, size_t len)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (len != 0) {
        // Checked on each round because offset grows; off_t would turn a larger value negative.
        // With len 0 this is not reached and the result is 0.
        if (offset > uint64_t(INT64_MAX))
            return EFBIG;
        const ssize_t n = ::pwrite(fd_of(file), p, len < MAX_CHUNK ? len : MAX_CHUNK, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        len -= size_t(n);
        offset += uint64_t(n);
    }
    return 0;
}

int set_size(const File& file, uint64_t size)
{
    if (size > uint64_t(INT64_MAX))
        return EFBIG;
    return ::ftruncate(fd_of(file), off_t(size)) == 0 ? 0 : errno;
}

// Returns the bytes copied and no error: after a short count the caller has to carry on itself
// from offset + done.
uint64_t copy_range(const File& from, uint64_t offset, const File& to, uint64_t len)
{
    uint64_t done = 0;
    while (done < len && offset + done <= uint64_t(INT64_MAX)) {
        loff_t at = loff_t(offset + done);
        const size_t chunk = len - done < MAX_CHUNK ? size_t(len - done) : MAX_CHUNK;
        // The source is read at `at`, so its position stays put; the null offset makes the target
        // use and advance its own, so a write_all afterwards continues right behind the copied
        // bytes.
        const ssize_t n = ::copy_file_range(fd_of(from), &at, fd_of(to), nullptr, chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is the end of the source; a failure may just mean that these two files can't be copied
        // this way.
        if (n <= 0)
            break;
        done += uint64_t(n);
    }
    return done;
}

int flush_to_disk(const File& file)
{
    return ::fdatasync(fd_of(file)) == 0 ? 0 : errno;
}

// Makes `to` share the blocks of `from` until either is written to; fails where the file system
// can't do that.
int clone_file(const File& from, const File& to)
{
    return ::ioctl(fd_of(to), FICLONE, fd_of(from)) == 0 ? 0 : errno;
}

int copy_permissions(const File& from, const File& to)
{
    struct stat st;
    if (::fstat(fd_of(from), &st) != 0)
        return errno;
    // The mask drops the set-user-ID, set-group-ID and sticky bits: 04755 arrives as 0755. The
    // umask plays no part in fchmod.
    return ::fchmod(fd_of(to), st.st_mode & 0777) == 0 ? 0 : errno;
}

int file_info(const File& file, FileInfo& out)
{
    struct stat st;
    if (::fstat(fd_of(file), &st) != 0)
        return errno;
    out = info_from_stat(st);
    return 0;
}

uint64_t file_size(const File& file)
{
    struct stat st;
    if (::fstat(fd_of(file), &st) != 0 || st.st_size < 0)
        return UINT64_MAX;
    return uint64_t(st.st_size);
}

File open_for_reading(const Folder& folder, const std::string& path, bool follow_link, int& error)
{
    // O_NONBLOCK only for the open: a FIFO of that name would otherwise
    // wait for a writer forever. Reads block again, as usual.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
    File file(::openat(folder.fd(), path.c_str(), flags));
    if (!file.valid()) {
        error = errno;
        return {};
    }
    if (const int now = ::fcntl(fd_of(file), F_GETFL); now >= 0)
        ::fcntl(fd_of(file), F_SETFL, now & ~O_NONBLOCK);
    // O_RDONLY opens a folder without complaint, so it has to be refused here.
    struct stat st;
    if (::fstat(fd_of(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = EISDIR;
        return {};
    }
    error = 0;
    return file;
}

// Neither creates nor empties the file, and follows links. Anything but a regular file is refused,
// pipes and devices with EINVAL.
File open_for_update(const std::string& path, int& error)
{
    File file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
        error = errno;
        return {};
    }
    struct stat st;
    if (::fstat(fd_of(file), &st) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return {};
    }
    if (const int now = ::fcntl(fd_of(file), F_GETFL); now >= 0)
        ::fcntl(fd_of(file), F_SETFL, now & ~O_NONBLOCK);
    error = 0;
    return file;
}

File create_file(const Folder& folder, std::string_view name, Create how, int& error)
{
    const std::string n(name);
    // O_EXCL fails with EEXIST on anything of that name, even a dangling link; O_TRUNC empties an
    // existing file, which keeps its permissions.
    const int how_flags = how == Create::exclusive ? O_EXCL : O_TRUNC;
    File file(::openat(folder.fd(), n.c_str(), O_WRONLY | O_CREAT | how_flags | O_CLOEXEC, FILE_MODE));
    error = file.valid() ? 0 : errno;
    return file;
}

}  // namespace db0::platform
