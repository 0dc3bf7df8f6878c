// A copy of the archive, kept before it is changed in place.
#pragma once

#include <string>

#include "platform/platform.h"

namespace db0 {

// Copies all of `archive` to `path`: shares the archive's extents where the
// file system can (a reflink), else copies the bytes, inside the kernel
// where the system can. The copy is written beside `path` and renamed into
// place once complete and on the disk, so an old backup of that name stays
// until the new one is whole. Returns 0 or an error.
int backup_archive(const platform::File& archive, const std::string& path);

}  // namespace db0
