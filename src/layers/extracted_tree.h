// What extracting a whole directory leaves, record by record, without
// writing anything: the same steps extraction takes into an empty folder,
// replayed on paths (mount/mount_tree.h replays them on nodes to serve).
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/archive_format.h"
#include "names/name_codepage.h"

namespace db0 {

enum class RecordRole : uint8_t {
    none,      // adds nothing: data_offset 0, or a name extraction refuses
    file,      // the file at its key: no later record writes it again
    shadowed,  // writes its file, which a later record writes again
    blocked,   // left out: a file stands where it needs a folder, or a
               // folder where its file goes
    folder,    // makes folders only (its name ends in a backslash)
};

struct ExtractedTree {
    ExtractedTree() = default;
    ExtractedTree(ExtractedTree&&) = default;
    ExtractedTree& operator=(ExtractedTree&&) = default;

    // Per record, in directory order.
    std::vector<RecordRole> roles;
    // Per record: its key (layer_paths.h), and the key as paths are
    // compared (folded when the tree was made with letter case folded);
    // empty for `none`. Views into the record's name where the key is the
    // name itself (the records must outlive the tree), else into `owned`.
    std::vector<std::string_view> keys;
    std::vector<std::string_view> matches;
    // By compared key: the record of each file, and every folder that is
    // made, with the key it was first made under.
    std::unordered_map<std::string_view, size_t> files;
    std::unordered_map<std::string_view, std::string_view> folders;
    // The keys that are not views of names; their places never move.
    std::deque<std::string> owned;
};

// Replays extraction of `records` (in directory order), their names read
// in `names`, comparing paths with letter case folded when `fold`
// (fold_case(), as a file system that ignores case does).
ExtractedTree extract_tree(std::span<const DirectoryRecord> records, Codepage names, bool fold);

}  // namespace db0
