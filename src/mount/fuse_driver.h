// The low-level FUSE operations of a mount: each answers one kernel request
// from a MountedArchive (the session's user data).
#pragma once

#include <fuse_lowlevel.h>

namespace db0 {

// Read-only operations: lookup, getattr, opendir, readdir, readdirplus,
// open, read, statfs. Whatever else the kernel asks (writes included) is
// answered "not supported" by libfuse, and the mount is read-only anyway.
const fuse_lowlevel_ops& archive_operations();

}  // namespace db0
