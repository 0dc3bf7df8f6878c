// The whole state of a folder tree, for comparing against what a test
// expects: every entry's relative path (with "/"), its kind and contents.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace db0::test {

// "D" for a folder, "F:<contents>" for a file, "L:<target>" for a link.
using TreeSnapshot = std::map<std::string, std::string>;

// Snapshot of everything below `root` (root itself excluded). Links are not
// followed.
TreeSnapshot snapshot_tree(const std::filesystem::path& root);

// The permissions of every entry below `root` (links not followed), by the
// same paths: what a snapshot of contents leaves out.
std::map<std::string, std::filesystem::perms> modes_below(const std::filesystem::path& root);

inline std::string folder() { return "D"; }
inline std::string file(const std::string& contents) { return "F:" + contents; }

}  // namespace db0::test
