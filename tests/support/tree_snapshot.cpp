#include "support/tree_snapshot.h"

#include "support/scratch_dir.h"
#include "support/test_system.h"

namespace db0::test {

namespace fs = std::filesystem;

TreeSnapshot snapshot_tree(const fs::path& root)
{
    TreeSnapshot snap;
    if (!fs::exists(fs::symlink_status(root)))
        return snap;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel;
        for (const fs::path& part : fs::relative(it->path(), root)) {
            if (!rel.empty())
                rel += '/';
            rel += name_bytes(part);
        }
        const auto st = it->symlink_status();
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
