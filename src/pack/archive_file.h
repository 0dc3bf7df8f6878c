// The archive file while it is written: a temporary file in the target's
// folder, put in the target's place only when complete.
//
// Where the file system allows it the temporary file has no name at all
// (O_TMPFILE) until the commit, so not even a killed pack leaves anything
// behind; elsewhere it is a hidden name beside the target, removed on
// failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace db0 {

class ArchiveFile {
public:
    ArchiveFile() = default;
    ArchiveFile(ArchiveFile&& o) noexcept;
    ArchiveFile& operator=(ArchiveFile&&) = delete;
    // Removes the temporary file unless it was committed.
    ~ArchiveFile();

    // Creates the temporary file for `target` (relative to the current
    // folder unless absolute), mode 0666 less the umask. Returns an invalid
    // file and sets `error` to an errno value on failure.
    static ArchiveFile create(const std::string& target, int& error);

    bool valid() const { return fd_.valid(); }
    // Bytes appended so far.
    uint64_t position() const { return position_; }

    // Appends through a buffer. Returns 0 or the errno of a failed write;
    // after a failure every later call fails the same way.
    int append(std::span<const uint8_t> bytes);
    // Writes `bytes` at `offset`, below position(), past the buffer.
    int write_at(uint64_t offset, std::span<const uint8_t> bytes);
    // Writes out the buffer, flushes the file to the disk, and puts it in
    // the target's place (replacing any file of that name).
    int commit();

private:
    int flush();
    int fail(int error);

    UniqueFd dir_;
    UniqueFd fd_;
    std::string base_;       // the target's name in its folder
    std::string temp_name_;  // the temporary file's name, empty while it has none
    bool committed_ = false;
    int error_ = 0;
    uint64_t position_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace db0
