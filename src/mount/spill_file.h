// A nameless temporary file that a record too large for the cache is
// expanded into and read back from: its pages belong to the file system's
// cache, not to the process, and the file goes when its descriptor closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace db0 {

class SpillFile {
public:
    SpillFile() = default;
    SpillFile(SpillFile&& o) noexcept;
    SpillFile& operator=(SpillFile&& o) noexcept;
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    ~SpillFile();

    // Creates a file of `size` bytes in folder `dir` (O_TMPFILE, or a name
    // removed at once where the file system lacks it), with its space
    // allocated up front, so that a full disk fails here instead of as a
    // fault while writing through the mapping, and maps it for writing.
    // Returns an invalid SpillFile and sets `error` when that fails.
    static SpillFile create(const std::string& dir, size_t size, int& error);

    bool valid() const { return fd_.valid(); }
    uint8_t* data() { return map_; }

    // Unmaps the file, cuts it to the `length` bytes written, and hands
    // over its descriptor for reading. Returns an invalid File and sets
    // `error` when the cut fails.
    platform::File finish(uint64_t length, int& error);

private:
    void unmap();

    platform::File fd_;
    uint8_t* map_ = nullptr;
    size_t mapped_ = 0;
};

// The folder for spill files: $TMPDIR when set, else /tmp.
std::string default_spill_dir();

}  // namespace db0
