// The archive opened for reading: one read-only file.
//
// Extraction reads at absolute offsets, so no read position and no
// end-of-file state is shared between the directory decoder and the
// records, nor between the threads that write records side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dirdecode/byte_input.h"
#include "platform/platform.h"

namespace db0 {

using ReadResult = platform::ReadResult;

class ArchiveStream {
public:
    ArchiveStream() = default;
    explicit ArchiveStream(platform::File file) : file_(std::move(file)) {}

    // Opens `name` in `dir` (unless it is absolute) read-only. Returns an
    // invalid stream and sets `error` when that fails; a folder counts as a
    // failure (EISDIR). A named pipe opens without waiting for a writer.
    static ArchiveStream open(const platform::Folder& dir, const std::string& name, int& error);

    bool valid() const { return file_.valid(); }
    const platform::File& file() const { return file_; }
    // The file's size now, or UINT64_MAX when it can't be told.
    uint64_t size() const { return platform::file_size(file_); }

    // Reads up to `len` bytes at `offset`, retrying short reads; stops at
    // the end of the file or at an error.
    ReadResult read_at(uint64_t offset, void* dst, size_t len) const
    {
        return platform::read_at(file_, offset, dst, len);
    }
    // Copies up to `len` bytes at `offset` to the file position of `out`
    // inside the kernel where the system can. Returns the bytes copied; it
    // stops early at the end of the archive and at any error (and copies
    // nothing where the system can't), and the caller goes on with read_at
    // and write_all, which report what went wrong.
    uint64_t copy_to(uint64_t offset, const platform::File& out, uint64_t len) const
    {
        return platform::copy_range(file_, offset, out, len);
    }
    // Like read_at, and fills whatever was not read with zeros.
    ReadResult read_at_zero_filled(uint64_t offset, void* dst, size_t len) const;

private:
    platform::File file_;
};

// Sequential, buffered reading from an offset on, for the directory decoder.
// The first read error is kept in error().
class SequentialReader final : public ByteInput {
public:
    SequentialReader(const ArchiveStream& stream, uint64_t offset) : stream_(stream), next_(offset) {}
    int error() const { return error_; }

protected:
    std::span<const uint8_t> refill() override;

private:
    const ArchiveStream& stream_;
    uint64_t next_;
    int error_ = 0;
    uint8_t buffer_[64 * 1024];
};

}  // namespace db0
