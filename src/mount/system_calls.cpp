/*
 * Wraps Linux calls so that failure comes back as a value. read_exactly_at() returns a negated
 * errno value; the others that report failure give a positive one, returned or through `error`. A
 * mapping belongs to the caller, who ends it with unmap_shared() and the size it was made with.
 */
#include "mount/system_calls.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace db0 {

uint64_t unpredictable_seed()
{
    uint64_t seed = 0;
    // GRND_NONBLOCK makes the call fail early in boot instead of waiting for entropy; the clock
    // then serves.
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == ssize_t(sizeof seed))
        return seed;
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_nsec) * 0x9E3779B97F4A7C15ull ^ uint64_t(ts.tv_sec) ^ uint64_t(::getpid()) << 32;
}

int file_stamp(const platform::File& file, uint64_t& bytes, timespec& modified)
{
    struct stat st;
    if (::fstat(int(file.native()), &st) != 0)
        return errno;
    bytes = uint64_t(st.st_size);
    modified = st.st_mtim;
    return 0;
}

int read_exactly_at(int fd, uint64_t offset, uint8_t* out, size_t len)
{
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd, out + done, len - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        // End of file: with 10 bytes asked and 6 left, the first pass takes 6 and the next reads
        // 0.
        if (n == 0)
            return -EIO;
        done += size_t(n);
    }
    return 0;
}

platform::File create_nameless_file(const std::string& dir, int& error)
{
    platform::File nameless(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (nameless.valid())
        return nameless;
    // These three can mean that O_TMPFILE is not supported here; another error, such as EACCES, is
    // reported at once.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = errno;
        return {};
    }
    // mkostemp writes the chosen name over the six X's, and unlink needs that name.
    std::string path = dir + "/db0-spill-XXXXXX";
    platform::File named(::mkostemp(path.data(), O_CLOEXEC));
    if (!named.valid()) {
        error = errno;
        return {};
    }
    ::unlink(path.c_str());
    return named;
}

int allocate_space(const platform::File& file, uint64_t size)
{
    // The call returns the error number itself and does not set errno.
    return ::posix_fallocate(int(file.native()), 0, off_t(size));
}

uint8_t* map_shared(const platform::File& file, size_t size, int& error)
{
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, int(file.native()), 0);
    if (map == MAP_FAILED) {
        error = errno;
        return nullptr;
    }
    return static_cast<uint8_t*>(map);
}

void unmap_shared(uint8_t* map, size_t size)
{
    ::munmap(map, size);
}

void map_large_allocations()
{
#if defined(__GLIBC__)
    // Setting the threshold also turns off glibc's own adjusting of it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace db0
