#include "mount/spill_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace db0 {

namespace {

int open_nameless(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string path = dir + "/db0-spill-XXXXXX";
    const int named = ::mkostemp(path.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(path.c_str());
    return named;
}

}  // namespace

SpillFile::SpillFile(SpillFile&& o) noexcept
    : fd_(std::move(o.fd_)), map_(std::exchange(o.map_, nullptr)), mapped_(std::exchange(o.mapped_, 0))
{
}

SpillFile& SpillFile::operator=(SpillFile&& o) noexcept
{
    if (this != &o) {
        unmap();
        fd_ = std::move(o.fd_);
        map_ = std::exchange(o.map_, nullptr);
        mapped_ = std::exchange(o.mapped_, 0);
    }
    return *this;
}

SpillFile::~SpillFile()
{
    unmap();
}

void SpillFile::unmap()
{
    if (map_ != nullptr)
        ::munmap(map_, mapped_);
    map_ = nullptr;
    mapped_ = 0;
}

SpillFile SpillFile::create(const std::string& dir, size_t size, int& error)
{
    SpillFile s;
    s.fd_ = platform::File(open_nameless(dir));
    if (!s.fd_.valid()) {
        error = errno;
        return {};
    }
    if (size == 0)
        return s;
    if (const int rc = ::posix_fallocate(int(s.fd_.native()), 0, off_t(size)); rc != 0) {
        error = rc;
        return {};
    }
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, int(s.fd_.native()), 0);
    if (map == MAP_FAILED) {
        error = errno;
        return {};
    }
    s.map_ = static_cast<uint8_t*>(map);
    s.mapped_ = size;
    return s;
}

platform::File SpillFile::finish(uint64_t length)
{
    unmap();
    if (::ftruncate(int(fd_.native()), off_t(length)) != 0)
        return {};
    return std::move(fd_);
}

std::string default_spill_dir()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace db0
