// The folder whose files go into a rewritten archive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pack/tree_scan.h"
#include "platform/platform.h"

namespace db0 {

struct SourceTree {
    std::string source;  // as given
    platform::Folder root;
    std::vector<PackEntry> entries;  // sorted by the bytes of their names

    // How an entry is named in reports: its path below the source as given.
    std::string shown(const PackEntry& entry) const;
};

// Opens and scans `source` as db0 pack does (tree_scan.h), names written
// in the code page `names`, leaving out the file `skip`. Returns false when anything was refused or unreadable, every
// such problem reported.
bool scan_source(const std::string& source, std::optional<platform::FileId> skip, bool follow, Codepage names,
                 PackReport& report, SourceTree& out);

// Whether the file `path` lies inside the folder `folder`, as far as their
// paths tell (links resolved).
bool lies_inside(const std::string& path, const std::string& folder);

}  // namespace db0
