/*
 * Opens the archive and reads it at explicit offsets; the sequential reader moves its own offset
 * on by what each read returned.
 */
#include "format/archive_stream.h"

#include <cstring>

namespace db0 {

ArchiveStream ArchiveStream::open(const platform::Folder& dir, const std::string& name, int& error)
{
    return ArchiveStream(platform::open_for_reading(dir, name, true, error));
}

ReadResult ArchiveStream::read_at_zero_filled(uint64_t offset, void* dst, size_t len) const
{
    const ReadResult r = read_at(offset, dst, len);
    if (r.got < len)
        std::memset(static_cast<uint8_t*>(dst) + r.got, 0, len - r.got);
    return r;
}

std::span<const uint8_t> SequentialReader::refill()
{
    const ReadResult r = stream_.read_at(next_, buffer_, sizeof buffer_);
    // A later error doesn't replace the first, and bytes read before a failure are still handed
    // on.
    if (r.error != 0 && error_ == 0)
        error_ = r.error;
    next_ += r.got;
    return {buffer_, r.got};
}

}  // namespace db0
