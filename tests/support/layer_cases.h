// The layer cases that db0 update -o, db0 layers and db0 mount --layer are
// each held against: layers over the game archive (game_archive.h) and the
// tree that stacking them must give.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/game_archive.h"
#include "support/tree_snapshot.h"

namespace db0::test {

// What a layer holds: path ("/" between folders) -> contents. A file named
// STAMP_OF_THE_GAME or STAMP_OF_ANOTHER holds the base stamp of the game
// archive, or of another one.
struct LayerFiles {
    bool archive = false;  // an archive layer (L<n>.db0), else a folder (L<n>)
    std::map<std::string, std::string> files;
};
inline constexpr const char* STAMP_OF_THE_GAME = "<stamp of the game archive>";
inline constexpr const char* STAMP_OF_ANOTHER = "<stamp of another archive>";

// One change to the game's tree: the path and all below it taken away
// (nullopt), or made a folder (folder()) or a file (file(...)).
using TreeEdit = std::pair<std::string, std::optional<std::string>>;

struct LayerCase {
    std::string name;
    std::vector<LayerFiles> layers;
    std::vector<std::string> options;  // for update, layers and mount alike
    std::vector<TreeEdit> edits;       // what the stack makes of the game's tree
    // A part of what is told on stderr ("": nothing); for a case that is
    // refused, of its one line (and nothing is written, or mounted).
    std::string warning = {};
    bool refused = false;
};

std::vector<LayerCase> layer_cases(const GameArchive& game);

// Writes the layers of `c` into `dir`; returns their paths, relative to it.
std::vector<std::string> write_layers(const LayerCase& c, const GameArchive& game, const std::filesystem::path& dir);

// The game's tree with `edits` made, as snapshot_tree() shows a folder.
TreeSnapshot edited_tree(const GameArchive& game, const std::vector<TreeEdit>& edits);

// Makes one edit to a snapshot: folders above a new entry are made too.
void edit_snapshot(TreeSnapshot& tree, const std::string& path, const std::optional<std::string>& what);

}  // namespace db0::test
