// Shared by the mount tests: an archive opened as a mount would serve it,
// and the tree it serves as a snapshot, read through the mount's own reads.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archivebuild/archive_builder.h"
#include "inspect/archive_inspector.h"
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

// The archive of `b` with one more record, `name`, whose block is `data`
// placed as the last bytes of the file, claiming `file_size` and
// `stored_size`: a block that the archive holds in part when the sizes say
// more than `data` has.
inline std::vector<uint8_t> with_block_at_the_end(const ArchiveBuilder& b, const std::string& name,
                                                  const std::vector<uint8_t>& data, uint32_t file_size,
                                                  uint32_t stored_size)
{
    // The block goes after the directory, whose length depends on the
    // block's offset: try offsets until one is where the directory ends.
    uint32_t at = 0;
    for (int tries = 0; tries < 8; ++tries) {
        ArchiveBuilder t = b;
        t.add_record({name, at, file_size, stored_size});
        std::vector<uint8_t> image = t.finish();
        if (image.size() == at) {
            image.insert(image.end(), data.begin(), data.end());
            return image;
        }
        at = uint32_t(image.size());
    }
    ADD_FAILURE() << "the directory's length did not settle";
    return {};
}

// Writes `image` as <scratch>/gamedata.db0 and opens it as a mount would.
inline std::unique_ptr<MountedArchive> open_mounted(const ScratchDir& scratch, const std::vector<uint8_t>& image,
                                                    ToldProblems& told, MountSettings settings = {})
{
    scratch.write_file("gamedata.db0", image);
    InspectedArchive archive;
    int error = 0;
    EXPECT_TRUE(open_archive(AT_FDCWD, (scratch.path() / "gamedata.db0").string(), archive, error));
    return std::make_unique<MountedArchive>(std::move(archive), settings, told.sink());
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
