// The archive opened for reading: one read-only descriptor.
//
// Extraction reads at absolute offsets (pread), so no read position and no
// end-of-file state is shared between the directory decoder and the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/unique_fd.h"
#include "dirdecode/byte_input.h"

namespace db0 {

struct ReadResult {
    size_t got = 0;  // bytes read before the end of the file or an error
    int error = 0;   // errno of a failed read, 0 at a clean end
};

class ArchiveStream {
public:
    ArchiveStream() = default;
    explicit ArchiveStream(UniqueFd fd) : fd_(std::move(fd)) {}

    // Opens `name` relative to `dir` read-only. Returns an invalid stream
    // and sets `error` to an errno value when that fails; a folder counts as
    // a failure (EISDIR).
    static ArchiveStream open(int dir, const std::string& name, int& error);

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    // The file's size now, or UINT64_MAX when it can't be told.
    uint64_t size() const;

    // Reads up to `len` bytes at `offset`, retrying short reads; stops at
    // the end of the file or at an error.
    ReadResult read_at(uint64_t offset, void* dst, size_t len) const;
    // Copies up to `len` bytes at `offset` to the file position of `out`
    // inside the kernel (copy_file_range: no trip through a buffer, and
    // shared extents on file systems that can). Returns the bytes copied;
    // it stops early at the end of the archive and at any error, and the
    // caller goes on with read_at and write, which report what went wrong.
    uint64_t copy_to(uint64_t offset, int out, uint64_t len) const;
    // Like read_at, and fills whatever was not read with zeros.
    ReadResult read_at_zero_filled(uint64_t offset, void* dst, size_t len) const;

private:
    UniqueFd fd_;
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
