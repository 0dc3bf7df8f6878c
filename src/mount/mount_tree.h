// The tree that extraction would write, built in memory from the decoded
// directory, for serving without writing anything.
//
// Extraction takes the records in directory order into an empty "gamedata"
// and creates folders and truncates files as their names say; this replays
// those steps on nodes instead of on a disk, with the same outcome:
//
// - records whose data_offset is 0, and names that read_name refuses, add
//   nothing;
// - a name is split as read_name splits it in the mount's code page (empty
//   and "." components add nothing; a name ending in a backslash makes
//   folders only), and its components are the converted ones;
// - the later of two records of the same file wins (its file is truncated
//   and written again);
// - a folder that a name needs but that an earlier record made a file ends
//   that record, with the folders above it made and nothing else; a file
//   whose name an earlier record made a folder is not written;
// - a component longer than NAME_MAX bytes can't be created on a disk, so
//   it ends its record in the same way.
//
// Inode numbers are fixed by the directory, so they are the same at every
// mount of the same archive: 1 is the root ("gamedata"), a file is its
// record's index + 1 (record 0 is never extracted, which leaves 1 free),
// and folders come after the last record, in the order they are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/archive_format.h"
#include "format/record_name.h"

namespace db0 {

inline constexpr uint32_t ROOT_INO = 1;
// The longest name a folder entry may have on Linux file systems.
inline constexpr size_t MAX_COMPONENT = 255;

enum class NodeKind : uint8_t { none, folder, file };

struct MountNode {
    NodeKind kind = NodeKind::none;  // none: an inode number no entry has
    uint32_t parent = 0;             // the folder that holds it; the root's is itself
    // The entry's name: bytes [name_at, name_at + name_len) of the
    // directory, or of the tree's own copies of converted names.
    uint32_t name_at = 0;
    uint32_t name_len = 0;
    // A file: its record's fields.
    uint32_t data_offset = 0;
    uint32_t file_size = 0;
    uint32_t stored_size = 0;
    uint32_t record_at = 0;  // where its record starts in the directory
    // A folder: its entries are children()[first_child, first_child + child_count).
    uint32_t first_child = 0;
    uint32_t child_count = 0;
    uint32_t subfolders = 0;
};

// Called once per record that adds nothing although extraction would try
// it: a refused name, or a path blocked by a file or folder made earlier;
// and, as a warning, once per name that did not convert and is served as
// its bytes. `name` is the record's name as a person should see it (in the
// code page, converted where it converts).
using TreeProblem = std::function<void(std::string_view name, std::string_view what, std::string reason)>;

class MountTree {
public:
    // An empty tree: the root folder alone.
    MountTree();

    // Builds the tree of `directory` (decoded bytes, which must outlive the
    // tree: names point into them). Never reads outside it. A directory
    // whose records don't fit it gives the tree of the records that do, as
    // extraction writes them; `walk` tells where it stopped. Throws
    // std::bad_alloc only when memory for the nodes runs out.
    static MountTree build(std::span<const uint8_t> directory, Codepage names, const TreeProblem& problem,
                           const TreeProblem& warning);
    // (MountTreeBuilder builds the same tree while the directory is decoded.)

    const WalkResult& walk() const { return walk_; }

    // Nodes are indexed by inode number; node(0) and numbers past the end
    // are kind none.
    const MountNode& node(uint64_t ino) const { return ino < nodes_.size() ? nodes_[ino] : nodes_[0]; }
    size_t inode_limit() const { return nodes_.size(); }
    bool is_folder(uint64_t ino) const { return node(ino).kind == NodeKind::folder; }
    bool is_file(uint64_t ino) const { return node(ino).kind == NodeKind::file; }

    std::string_view name(const MountNode& n) const
    {
        const char* base = converted_names_ ? converted_.data() : reinterpret_cast<const char*>(directory_.data());
        return {base + n.name_at, n.name_len};
    }
    // The entry `name` in folder `parent`, or 0 when there is none.
    uint32_t lookup(uint64_t parent, std::string_view name) const;
    // The entries of a folder, in the order extraction makes them.
    std::span<const uint32_t> children(const MountNode& folder) const
    {
        return std::span<const uint32_t>(children_).subspan(folder.first_child, folder.child_count);
    }
    // The record of a file, as the walk handed it on (name, fields, index).
    DirectoryRecord record(uint64_t ino) const;

    size_t files() const { return files_; }
    size_t folders() const { return folders_; }  // the root included
    uint64_t file_bytes() const { return file_bytes_; }  // sum of file_size

private:
    friend class MountTreeBuilder;

    struct Slot {
        uint32_t ino = 0;  // 0: empty
        uint32_t hash = 0;
    };
    // While the tree is built, the folders' numbers are not known yet (they
    // come after the last record): a folder is known by FOLDER_TAG | k, the
    // k-th folder made, and the index hashes folders by that identity for
    // good, so that it needs no second pass once the numbers are known.
    static constexpr uint32_t FOLDER_TAG = 0x80000000u;
    uint32_t identity(uint64_t ino) const
    {
        return ino >= first_folder_ ? FOLDER_TAG | uint32_t(ino - first_folder_) : uint32_t(ino);
    }
    uint32_t hash_of(uint32_t parent_identity, std::string_view name) const;
    // The slot of (parent, name): the one holding it, or the empty one
    // where it goes. `node_of` finds a slot's node (by identity while the
    // tree is built).
    template <typename NodeOf>
    size_t find_slot(uint32_t parent, std::string_view name, uint32_t hash, const NodeOf& node_of) const;
    void grow_index();

    std::span<const uint8_t> directory_;
    // With a code page other than bytes, every entry's name is a converted
    // one, kept here.
    bool converted_names_ = false;
    std::string converted_;
    std::vector<MountNode> nodes_;
    std::vector<uint32_t> children_;
    // Open addressing over (parent, name) -> inode, sized a power of two,
    // at most half full.
    std::vector<Slot> index_;
    size_t indexed_ = 0;
    uint64_t seed_ = 0;
    uint64_t first_folder_ = UINT64_MAX;  // the number of the first folder after the root
    WalkResult walk_;
    size_t files_ = 0;
    size_t folders_ = 0;
    uint64_t file_bytes_ = 0;
};

// Builds a MountTree while its directory is decoded: each feed() takes the
// records that lie within the bytes decoded so far (the same records, in
// the same order, however the feeds fall), and finish() makes the tree.
// One thread at a time; the directory's bytes before the fed length must
// not change.
class MountTreeBuilder {
public:
    MountTreeBuilder(std::span<const uint8_t> directory, Codepage names, TreeProblem problem, TreeProblem warning);
    MountTreeBuilder(const MountTreeBuilder&) = delete;
    MountTreeBuilder& operator=(const MountTreeBuilder&) = delete;
    ~MountTreeBuilder();

    // Takes the records within the first `available` bytes. Throws
    // std::bad_alloc when memory for the nodes runs out.
    void feed(size_t available);
    // Feeds the rest of the directory, numbers the folders and hands the
    // tree over; the builder is done with then.
    MountTree finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace db0
