/*
 * Reads the archive by absolute offset through one descriptor. The zero-filling read and the
 * sequential refill are both built on read_at, while copy_to leaves the bytes in the kernel. Each
 * transfer loops over short results and hands back a byte count, so a caller knows where to go on.
 */
#include "archive/archive_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace db0 {

ArchiveStream ArchiveStream::open(int dir, const std::string& name, int& error)
{
    // O_NONBLOCK only for the open: a FIFO of the archive's name would
    // otherwise wait for a writer forever. Reads block again, as usual.
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        error = errno;
        return {};
    }
    if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    struct stat st;
    // A read-only open succeeds on a folder too, so the type has to be checked here.
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = EISDIR;
        return {};
    }
    error = 0;
    return ArchiveStream(std::move(fd));
}

uint64_t ArchiveStream::size() const
{
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0 || st.st_size < 0)
        return UINT64_MAX;
    return uint64_t(st.st_size);
}

ReadResult ArchiveStream::read_at(uint64_t offset, void* dst, size_t len) const
{
    ReadResult r;
    auto* out = static_cast<uint8_t*>(dst);
    while (r.got < len) {
        // pread takes a signed offset; past that the file has no bytes.
        if (offset + r.got > uint64_t(INT64_MAX))
            break;
        // One call asks for at most 1 GiB: 2.5 GiB takes at least three rounds.
        const size_t chunk = len - r.got < (size_t(1) << 30) ? len - r.got : (size_t(1) << 30);
        const ssize_t n = ::pread(fd_.get(), out + r.got, chunk, off_t(offset + r.got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            r.error = errno;
            break;
        }
        // End of file leaves error at 0, which sets it apart from a failed read.
        if (n == 0)
            break;
        r.got += size_t(n);
    }
    return r;
}

uint64_t ArchiveStream::copy_to(uint64_t offset, int out, uint64_t len) const
{
    uint64_t done = 0;
    while (done < len && offset + done <= uint64_t(INT64_MAX)) {
        loff_t from = loff_t(offset + done);
        const size_t chunk = len - done < (uint64_t(1) << 30) ? size_t(len - done) : size_t(1) << 30;
        // The kernel advances `from`, not the archive's own position. The null makes it advance
        // the position of `out`, so a later write continues right behind the copied bytes.
        const ssize_t n = ::copy_file_range(fd_.get(), &from, out, nullptr, chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += uint64_t(n);
    }
    return done;
}

ReadResult ArchiveStream::read_at_zero_filled(uint64_t offset, void* dst, size_t len) const
{
    const ReadResult r = read_at(offset, dst, len);
    if (r.got < len)
        std::memset(static_cast<uint8_t*>(dst) + r.got, 0, len - r.got);
    // Still the short count, so the caller can tell zeros from archive bytes.
    return r;
}

std::span<const uint8_t> SequentialReader::refill()
{
    // The span returned points into buffer_, so the next refill overwrites it. It is empty once
    // nothing more can be read.
    const ReadResult r = stream_.read_at(next_, buffer_, sizeof buffer_);
    if (r.error != 0 && error_ == 0)
        error_ = r.error;
    next_ += r.got;
    return {buffer_, r.got};
}

}  // namespace db0
