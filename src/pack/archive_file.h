// The archive file while it is written: a pending file beside the target
// (platform::PendingFile), put in the target's place only when complete,
// written through a buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/archive_stream.h"
#include "platform/platform.h"

namespace db0 {

class ArchiveFile {
public:
    ArchiveFile(ArchiveFile&& o) noexcept = default;
    ArchiveFile& operator=(ArchiveFile&&) = delete;
    // Removes the temporary file unless it was committed.
    ~ArchiveFile() = default;

    // Creates the temporary file for `target` (relative to the current
    // folder unless absolute), mode 0666 less the umask. Returns an invalid
    // file and sets `error` on failure.
    static ArchiveFile create(const std::string& target, int& error);

    bool valid() const { return file_.valid(); }
    // Bytes appended so far.
    uint64_t position() const { return position_; }

    // Appends through a buffer. Returns 0 or the error of a failed write;
    // after a failure every later call fails the same way.
    int append(std::span<const uint8_t> bytes);
    // Appends `len` bytes of `from` from `offset` on: copied inside the
    // kernel where the system can, else through memory. Bytes that `from`
    // does not hold (past its end) are appended as zeros, as its readers
    // take them.
    int append_copy(const ArchiveStream& from, uint64_t offset, uint64_t len);
    // Writes `bytes` at `offset`, below position(), past the buffer.
    int write_at(uint64_t offset, std::span<const uint8_t> bytes);
    // Writes out the buffer, flushes the file to the disk, and puts it in
    // the target's place (replacing any file of that name, whose mode the
    // new one takes).
    int commit();

    // Every call that writes asks first whether an interruption came
    // (platform::check_interruption()) and fails with INTERRUPTED if so;
    // commit() asks before the target is touched, never after.

    // What the first failure was, for its line: what failed and why.
    // "writing the archive", or "renaming the new archive into place", or
    // for an interruption "stopped", each with what it left where that is
    // worth saying (left_as_it_was(), archive_target.h).
    struct Failure {
        std::string what;
        std::string reason;
    };
    Failure failure() const;

private:
    ArchiveFile(platform::PendingFile file, bool replacing) : file_(std::move(file)), replacing_(replacing) {}
    int flush();
    int fail(int error);
    int go_on();

    platform::PendingFile file_;
    bool replacing_;  // a file of the target's name existed
    int error_ = 0;
    uint64_t position_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace db0
