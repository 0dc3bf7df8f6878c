/*
 * Walks a folder tree and records it in sorted maps, which tests can compare whole: one of kinds
 * and contents, one of permissions. Both build their keys through relative_key, so an entry has
 * the same key in each.
 */
#include "support/tree_snapshot.h"

#include "support/scratch_dir.h"
#include "support/test_system.h"

namespace db0::test {

namespace fs = std::filesystem;

namespace {

// The key of `path` below `root`: its components' bytes, "/" between them.
std::string relative_key(const fs::path& path, const fs::path& root)
{
    std::string rel;
    // Going by components gives the same key on each system: a\b on Windows becomes "a/b".
    for (const fs::path& part : fs::relative(path, root)) {
        if (!rel.empty())
            rel += '/';
        rel += name_bytes(part);
    }
    return rel;
}

}  // namespace

std::map<std::string, fs::perms> modes_below(const fs::path& root)
{
    std::map<std::string, fs::perms> modes;
    // Unlike snapshot_tree, this throws when the root doesn't exist.
    for (const auto& e : fs::recursive_directory_iterator(root))
        modes[relative_key(e.path(), root)] = fs::symlink_status(e.path()).permissions();
    return modes;
}

TreeSnapshot snapshot_tree(const fs::path& root)
{
    TreeSnapshot snap;
    // A missing root gives the same empty map as an empty folder.
    if (!fs::exists(fs::symlink_status(root)))
        return snap;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = relative_key(it->path(), root);
        const auto st = it->symlink_status();
        // The status is the entry's own, so a link to a folder is recorded as a link.
        if (fs::is_symlink(st)) {
            snap[rel] = "L:" + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(st)) {
            snap[rel] = "D";
        } else {
            const auto bytes = read_file(it->path());
            snap[rel] = "F:" + std::string(bytes.begin(), bytes.end());
        }
    }
    return snap;
}

}  // namespace db0::test
