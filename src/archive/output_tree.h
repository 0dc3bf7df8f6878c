// The output folder "gamedata" and the folders below it, all reached through
// directory descriptors: the process's current directory is never changed,
// paths of any length work, and no name can reach above "gamedata" (names
// with ".." are refused before they get here). Folders and links that
// already exist are used as they are.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace db0 {

class OutputTree {
public:
    explicit OutputTree(int start_dir) : start_dir_(start_dir) {}

    // Creates "gamedata" in the start folder unless it exists, and opens it.
    // Tried again for every record until it works once. Returns the
    // descriptor, or -1 with errno left set.
    int root();
    // Uses `root` as "gamedata" from now on: a second tree over the same
    // output folder, for another thread, with a folder cache of its own.
    void adopt_root(UniqueFd root) { root_ = std::move(root); }

    struct Folder {
        int fd = -1;             // the innermost folder; owned by the tree
        std::string_view failed;  // on failure: the component that failed
        int error = 0;
    };
    // Creates (where missing) and opens `folders` one inside the other below
    // "gamedata". Stops at the first that can't be created or entered. The
    // descriptor stays valid until the next call.
    Folder open_folders(std::span<const std::string_view> folders);

private:
    int start_dir_;
    UniqueFd root_;
    // Records usually come folder by folder: keep the last folder open.
    std::string cached_key_;
    UniqueFd cached_;
    bool cache_valid_ = false;
};

// True when folder `dir` (any descriptor, O_PATH too) holds no entry and
// does not fold case. Only then are distinct names certain to be distinct
// files: no link that was there before can make two names one.
bool holds_nothing(int dir);

// Creates or truncates the file `name` in folder `dir` for writing (mode
// 0666 before the umask); with `exclusive`, fails with EEXIST instead when
// anything of that name exists, a link included. Returns -1 with errno set
// on failure.
UniqueFd create_output_file(int dir, std::string_view name, bool exclusive = false);

// Writes all of `data`; returns 0 or the errno of the failed write.
int write_all(int fd, const void* data, size_t len);

}  // namespace db0
