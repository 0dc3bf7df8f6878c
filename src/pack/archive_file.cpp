#include "pack/archive_file.h"

#include <algorithm>

namespace db0 {

namespace {

constexpr size_t BUFFER_SIZE = 1 << 20;

}  // namespace

ArchiveFile ArchiveFile::create(const std::string& target, int& error)
{
    ArchiveFile f(platform::PendingFile::create(target, error));
    if (f.file_.valid())
        f.buffer_.reserve(BUFFER_SIZE);
    return f;
}

int ArchiveFile::fail(int error)
{
    if (error_ == 0)
        error_ = error;
    return error_;
}

int ArchiveFile::flush()
{
    if (error_ != 0)
        return error_;
    if (int err = platform::write_all(file_.file(), buffer_.data(), buffer_.size()); err != 0)
        return fail(err);
    buffer_.clear();
    return 0;
}

int ArchiveFile::append(std::span<const uint8_t> bytes)
{
    if (error_ != 0)
        return error_;
    if (buffer_.size() + bytes.size() > BUFFER_SIZE && flush() != 0)
        return error_;
    if (bytes.size() >= BUFFER_SIZE) {
        if (int err = platform::write_all(file_.file(), bytes.data(), bytes.size()); err != 0)
            return fail(err);
    } else {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    position_ += bytes.size();
    return 0;
}

int ArchiveFile::append_copy(const ArchiveStream& from, uint64_t offset, uint64_t len)
{
    if (flush() != 0)
        return error_;
    const uint64_t copied = from.copy_to(offset, file_.file(), len);
    position_ += copied;
    // What the kernel did not copy goes through memory; what the file
    // does not hold comes out as zeros.
    std::vector<uint8_t> piece;
    for (uint64_t done = copied; done < len;) {
        piece.resize(size_t(std::min<uint64_t>(BUFFER_SIZE, len - done)));
        const ReadResult r = from.read_at_zero_filled(offset + done, piece.data(), piece.size());
        if (r.error != 0)
            return fail(r.error);
        if (append(piece) != 0)
            return error_;
        done += piece.size();
    }
    return 0;
}

int ArchiveFile::write_at(uint64_t offset, std::span<const uint8_t> bytes)
{
    if (flush() != 0)
        return error_;
    if (int err = platform::write_at(file_.file(), offset, bytes.data(), bytes.size()); err != 0)
        return fail(err);
    return 0;
}

int ArchiveFile::commit()
{
    if (flush() != 0)
        return error_;
    if (int err = file_.commit(); err != 0)
        return fail(err);
    return 0;
}

}  // namespace db0
