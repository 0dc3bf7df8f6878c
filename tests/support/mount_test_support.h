// Shared by the mount tests: an archive opened as a mount would serve it,
// and the tree it serves as a snapshot, read through the mount's own reads.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "inspect/archive_inspection.h"
#include "mount/mounted_archive.h"
#include "support/scratch_dir.h"
#include "support/tree_snapshot.h"

namespace db0::test {

// What a mount told: "<subject>: <what>: <reason>" lines.
struct ToldProblems {
    std::mutex lock;
    std::vector<std::string> lines;

    MountProblem sink()
    {
        return [this](std::string_view s, std::string_view w, std::string_view r) {
            std::lock_guard g(lock);
            lines.push_back(std::string(s) + ": " + std::string(w) + ": " + std::string(r));
        };
    }
    std::vector<std::string> take()
    {
        std::lock_guard g(lock);
        return std::move(lines);
    }
};

// Writes `image` as <scratch>/gamedata.db0 and opens it as a mount would.
inline std::unique_ptr<MountedArchive> open_mounted(const ScratchDir& scratch, const std::vector<uint8_t>& image,
                                                    ToldProblems& told, MountSettings settings = {})
{
    scratch.write_file("gamedata.db0", image);
    auto mounted = open_mounted_archive((scratch.path() / "gamedata.db0").string(), settings, told.sink(), told.sink());
    EXPECT_NE(mounted, nullptr);
    return mounted;
}

// The whole contents of file `ino`, read in pieces of `chunk` bytes until a
// read gives none, as a program reads a file to its end.
inline std::string read_whole(MountedArchive& m, uint64_t ino, size_t chunk = 4096)
{
    std::string out;
    std::vector<uint8_t> buf(chunk);
    for (;;) {
        const int64_t n = m.read_into(ino, out.size(), buf.data(), chunk);
        if (n <= 0) {
            if (n < 0)
                out += "<error " + std::to_string(-n) + ">";
            return out;
        }
        out.append(reinterpret_cast<const char*>(buf.data()), size_t(n));
    }
}

// The served tree, in the form snapshot_tree gives a folder on disk.
inline TreeSnapshot snapshot_mount(MountedArchive& m)
{
    TreeSnapshot snap;
    const MountTree& tree = m.tree();
    std::vector<std::pair<uint64_t, std::string>> todo = {{ROOT_INO, ""}};
    while (!todo.empty()) {
        const auto [ino, prefix] = todo.back();
        todo.pop_back();
        for (const uint32_t child : tree.children(tree.node(ino))) {
            const std::string path = prefix + std::string(tree.name(tree.node(child)));
            if (tree.is_folder(child)) {
                snap[path] = folder();
                todo.emplace_back(child, path + "/");
            } else {
                snap[path] = file(read_whole(m, child));
            }
        }
    }
    return snap;
}

}  // namespace db0::test
