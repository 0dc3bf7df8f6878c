// The walk over the source folder that decides what an archive will hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pack/archive_packer.h"
#include "platform/platform.h"

namespace db0 {

struct PackEntry {
    std::string name;  // the record's name: components joined by backslashes
    std::string path;  // the file below the source folder, "/" between components, as the system names it
    uint64_t size = 0;
    bool folder_only = false;  // an empty folder: `name` ends in a backslash
};

struct ScanOptions {
    bool follow = false;
    // A file to leave out (the archive being written, when it lies in the
    // tree).
    std::optional<platform::FileId> skip;
    // How the source folder is named in reports.
    std::string shown_root;
};

// Walks the folder `root` (opened for listing) and appends one entry per regular
// file and per folder with nothing below it to `out`, in no particular
// order. Links and special files are skipped with a warning (with
// `follow`, links to regular files and folders are followed). Returns false
// when anything was refused or could not be read; every such problem is
// reported first. Holds one descriptor per folder level.
bool scan_tree(const platform::Folder& root, const ScanOptions& options, PackReport& report, std::vector<PackEntry>& out);

// Why `components`, packed as a file's name (or, with `folder_only`, an
// empty folder's), would not come back the same from the reader; nullptr
// when it would. Uses the reader's own name check and split.
const char* name_refusal(const std::vector<std::string>& components, bool folder_only);

}  // namespace db0
