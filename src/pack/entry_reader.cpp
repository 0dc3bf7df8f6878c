#include "pack/entry_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace db0 {

namespace {

constexpr const char* CHANGED = "the file changed while it was packed";

}  // namespace

UniqueFd open_entry(int root, const PackEntry& entry, bool follow, EntryFailure& failure)
{
    UniqueFd fd(::openat(root, entry.path.c_str(), O_RDONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        failure = {"opening the file", std::strerror(errno)};
        return {};
    }
    if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) != entry.size) {
        failure = {"reading the file", CHANGED};
        return {};
    }
    return fd;
}

bool read_entry_bytes(int fd, uint8_t* dst, size_t len, EntryFailure& failure)
{
    while (len != 0) {
        const ssize_t n = ::read(fd, dst, len < (size_t(1) << 30) ? len : (size_t(1) << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = {"reading the file", n < 0 ? std::strerror(errno) : CHANGED};
            return false;
        }
        dst += n;
        len -= size_t(n);
    }
    return true;
}

}  // namespace db0
