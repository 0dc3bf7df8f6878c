// Reading one scanned file back for packing, checked against the scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pack/tree_scan.h"
#include "platform/platform.h"

namespace db0 {

struct EntryFailure {
    std::string what;    // empty when nothing failed
    std::string reason;
};

// Opens the file of `entry` below `root` for reading, and checks that it is
// still a regular file of the scanned size. Without `follow`, a link in its
// place is not followed.
platform::File open_entry(const platform::Folder& root, const PackEntry& entry, bool follow, EntryFailure& failure);

// Reads exactly `len` bytes at `offset` of `file` into `dst`; a file that
// ends sooner has changed since the scan.
bool read_entry_bytes(const platform::File& file, uint64_t offset, uint8_t* dst, size_t len, EntryFailure& failure);

}  // namespace db0
