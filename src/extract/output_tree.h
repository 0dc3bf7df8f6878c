// The output folder "gamedata" and the folders below it, all reached through
// folder handles (platform/platform.h): the process's current directory is
// never changed, paths of any length work, and no name can reach above
// "gamedata" (names with ".." are refused before they get here). Folders
// and links that already exist are used as they are.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace db0 {

class OutputTree {
public:
    // `start_dir` must outlive the tree.
    explicit OutputTree(const platform::Folder& start_dir) : start_dir_(start_dir) {}

    // Creates "gamedata" in the start folder unless it exists, and opens it.
    // Tried again for every record until it works once. Returns the folder,
    // or nullptr with `error` set.
    const platform::Folder* root(int& error);
    // Uses `root` as "gamedata" from now on: a second tree over the same
    // output folder, for another thread, with a folder cache of its own.
    void adopt_root(platform::Folder root) { root_ = std::move(root); }

    struct Opened {
        const platform::Folder* folder = nullptr;  // the innermost; owned by the tree
        std::string_view failed;  // on failure: the component that failed
        int error = 0;
    };
    // Creates (where missing) and opens `folders` one inside the other below
    // "gamedata". Stops at the first that can't be created or entered. The
    // folder stays valid until the next call.
    Opened open_folders(std::span<const std::string_view> folders);

private:
    const platform::Folder& start_dir_;
    platform::Folder root_;
    // Records usually come folder by folder: keep the last folder open.
    std::string cached_key_;
    platform::Folder cached_;
    bool cache_valid_ = false;
};

}  // namespace db0
