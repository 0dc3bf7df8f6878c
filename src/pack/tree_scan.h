// The walk over the source folder that decides what an archive will hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/file_names.h"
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
    // The code page the names are written in (PackOptions::names).
    Codepage names = Codepage::bytes;
};

// Walks the folder `root` (opened for listing) and appends one entry per regular
// file and per folder with nothing below it to `out`, in no particular
// order. Links and special files are skipped with a warning (with
// `follow`, links to regular files and folders are followed). Returns false
// when anything was refused or could not be read; every such problem is
// reported first. Holds one descriptor per folder level.
bool scan_tree(const platform::Folder& root, const ScanOptions& options, PackReport& report, std::vector<PackEntry>& out);

// A record's name from a path below the source folder, in one code page.
// The one rule: a path is packed only as bytes that `db0 unpack` with the
// same code page reads back as exactly that path (the reader's own name
// check, split and conversion decide). Its components are converted where
// they can be; a component that can't (it is not UTF-8, or the code page
// lacks one of its characters) is packed as its bytes when those read back
// the same, which is what a name that did not convert was unpacked as.
class RecordNaming {
public:
    explicit RecordNaming(Codepage cp) : encoder_(cp), decoder_(cp) {}

    struct Named {
        std::string refusal;  // empty, or why the path can't be packed
        // Empty, or why a component was packed as its bytes (not with `bytes`).
        std::string as_bytes;
    };
    // Writes `components`, packed as a file's name (or, with `folder_only`,
    // an empty folder's), into `name`.
    Named name(const std::vector<std::string>& components, bool folder_only, std::string& name);

private:
    NameEncoder encoder_;
    NameDecoder decoder_;
    RecordPath path_;
    FileNames names_;
};

}  // namespace db0
