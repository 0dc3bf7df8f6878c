// The low-level FUSE operations of a mount: each answers one kernel request
// from a MountedArchive.
#pragma once

#include <fuse_lowlevel.h>

#include <cstdint>
#include <functional>

namespace db0 {

class MountedArchive;

// The session's user data.
struct DriverState {
    MountedArchive& archive;
    // Tells the kernel to forget what it keeps of file `ino` (its size
    // changed); called after the answer that found it out.
    std::function<void(uint64_t ino)> resized;
    // Tells the kernel at once that file `ino`'s attributes changed (its
    // size), on the calling thread, before any open of it is answered:
    // attributes only, so it waits for no read in flight.
    std::function<void(uint64_t ino)> attributes_changed;
};

// Read-only operations: lookup, getattr, opendir, readdir, readdirplus,
// open, read, statfs. Whatever else the kernel asks (writes included) is
// answered "not supported" by libfuse, and the mount is read-only anyway.
const fuse_lowlevel_ops& archive_operations();

}  // namespace db0
