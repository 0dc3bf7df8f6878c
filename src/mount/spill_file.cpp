/*
 * Holds a record in a file that is written through a shared mapping and then handed on as a plain
 * descriptor. create() works in a fixed order (file, disk space, mapping), finish() undoes the
 * mapping and cuts the length, and the destructor unmaps what finish() did not.
 */
#include "mount/spill_file.h"

#include <cstdlib>
#include <utility>

#include "mount/system_calls.h"

namespace db0 {

SpillFile::SpillFile(SpillFile&& o) noexcept
    : fd_(std::move(o.fd_)), map_(std::exchange(o.map_, nullptr)), mapped_(std::exchange(o.mapped_, 0))
{
}

SpillFile& SpillFile::operator=(SpillFile&& o) noexcept
{
    // Without this test a self-move would unmap the object's own memory.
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
        unmap_shared(map_, mapped_);
    map_ = nullptr;
    mapped_ = 0;
}

SpillFile SpillFile::create(const std::string& dir, size_t size, int& error)
{
    SpillFile s;
    s.fd_ = create_nameless_file(dir, error);
    if (!s.fd_.valid())
        return {};
    // Neither posix_fallocate nor mmap takes a length of 0, so an empty file stays valid but
    // unmapped, with data() null.
    if (size == 0)
        return s;
    if (const int rc = allocate_space(s.fd_, size); rc != 0) {
        error = rc;
        return {};
    }
    s.map_ = map_shared(s.fd_, size, error);
    if (s.map_ == nullptr)
        return {};
    s.mapped_ = size;
    return s;
}

platform::File SpillFile::finish(uint64_t length, int& error)
{
    // Touching a mapped page past the new end would fault, so the mapping goes before the cut.
    unmap();
    if (const int rc = platform::set_size(fd_, length); rc != 0) {
        error = rc;
        return {};
    }
    return std::move(fd_);
}

std::string default_spill_dir()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace db0
