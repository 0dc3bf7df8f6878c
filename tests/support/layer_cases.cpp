/*
 * Holds a table of layer cases and the helpers that carry them out. Each case gives the layers'
 * files, further arguments and the edits that turn the game's tree into the expected one; some add
 * a message. write_layers puts the layers on disk as folders or archives, while edited_tree
 * applies the edits to a snapshot of the game's tree. Both should get the GameArchive that the
 * table was made from, since contents and stamps depend on it.
 */
#include "support/layer_cases.h"

#include "archivebuild/archive_builder.h"
#include "layers/base_stamp.h"
#include "layers/sha256.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"

namespace db0::test {

namespace {

// The stamp carries the image's length and SHA-256. For the bytes "another" the length is 7, which
// the messages in the table below expect.
std::string stamp_of(const std::vector<uint8_t>& image)
{
    Sha256 digest;
    digest.update(image);
    return stamp_text({image.size(), digest.finish()}, "gamedata.db0");
}

}  // namespace

std::vector<LayerCase> layer_cases(const GameArchive& game)
{
    const std::string readme = text(game.tree.at("readme.txt").value());
    // Long enough to shrink as LZO1X, as the table's record keeps it.
    const std::string table(3000, 'x'), first(2000, '1'), second(2000, '2');
    // Edits run from left to right, and a removal takes everything below its path: removing `data`
    // and then setting data/new.csv leaves a folder with that one file. Whiting out music.ogg is
    // expected to take `sound` too, as no other file or record holds that folder; `data` outlives
    // items.csv because monsters.csv is still there.
    return {
        {"replace", {{false, {{"data/monsters.csv", table}}}}, {}, {{"data/monsters.csv", file(table)}}},
        {"add", {{false, {{"mods/extra.ini", "extra=1\n"}}}}, {}, {{"mods/extra.ini", file("extra=1\n")}}},
        {"remove by whiteouts: a file, a folder",
         {{false, {{"data/.wh.items.csv", ""}, {".wh.maps", ""}}}},
         {},
         {{"data/items.csv", std::nullopt}, {"maps", std::nullopt}}},
        {"an opaque folder", {{false, {{"data/.wh..wh..opq", ""}, {"data/new.csv", "n"}}}}, {},
         {{"data", std::nullopt}, {"data/new.csv", file("n")}}},
        {"an opaque folder that keeps nothing but itself", {{false, {{"maps/.wh..wh..opq", ""}}}}, {},
         {{"maps", std::nullopt}, {"maps", folder()}}},
        {"a file replaced by a folder", {{false, {{"readme.txt/inner.txt", "i"}}}}, {},
         {{"readme.txt", std::nullopt}, {"readme.txt/inner.txt", file("i")}}},
        {"folders replaced by files (one a record of a folder)", {{false, {{"maps", "flat"}, {"saves", "s"}}}}, {},
         {{"maps", std::nullopt}, {"maps", file("flat")}, {"saves", std::nullopt}, {"saves", file("s")}}},
        {"a file equal to the base, left alone", {{false, {{"readme.txt", readme}}}}, {}, {}},
        {"two layers on one path: the later wins",
         {{false, {{"data/monsters.csv", first}}}, {false, {{"data/monsters.csv", second}}}},
         {},
         {{"data/monsters.csv", file(second)}}},
        {"a folder layer and an archive layer",
         {{false, {{"a.txt", "1"}, {"data/items.csv", "x"}}},
          {true, {{"a.txt", "2"}, {"b.txt", table}, {"data/.wh.items.csv", ""}}}},
         {},
         {{"a.txt", file("2")}, {"b.txt", file(table)}, {"data/items.csv", std::nullopt}}},
        {"an archive layer under a folder layer",
         {{true, {{"a.txt", table}, {"sound/.wh.music.ogg", ""}}}, {false, {{"a.txt", "3"}}}},
         {},
         {{"a.txt", file("3")}, {"sound", std::nullopt}}},
        {"--fold-case", {{false, {{"DATA/Monsters.CSV", table}, {"Data/new.txt", "N"}}}}, {"--fold-case"},
         {{"data/monsters.csv", file(table)}, {"data/new.txt", file("N")}}},
        {"a base stamp that matches", {{false, {{".db0-base", STAMP_OF_THE_GAME}, {"readme.txt", "r"}}}}, {},
         {{"readme.txt", file("r")}}},
        {"a base stamp of another archive", {{false, {{".db0-base", STAMP_OF_ANOTHER}, {"readme.txt", "r"}}}}, {},
         {}, "L1: refused: made against an archive of 7 bytes, SHA-256 ", true},
        {"a base stamp of another archive, --any-base",
         {{false, {{".db0-base", STAMP_OF_ANOTHER}, {"readme.txt", "r"}}}},
         {"--any-base"},
         {{"readme.txt", file("r")}},
         "L1: warning: made against an archive of 7 bytes, SHA-256 "},
        {"a whiteout of a path that does not exist", {{false, {{"data/.wh.nothing.txt", ""}}}}, {}, {},
         "L1/data/.wh.nothing.txt: warning: removes nothing: no layer below it nor the archive has data\\nothing.txt"},
    };
}

std::vector<std::string> write_layers(const LayerCase& c, const GameArchive& game, const std::filesystem::path& dir)
{
    std::vector<std::string> paths;
    for (size_t l = 0; l < c.layers.size(); ++l) {
        const LayerFiles& layer = c.layers[l];
        // Numbered from 1 in the order of the case, so the table's messages can speak of L1; a
        // second layer that is an archive becomes L2.db0.
        const std::string name = "L" + std::to_string(l + 1) + (layer.archive ? ".db0" : "");
        ArchiveBuilder b;
        for (const auto& [path, contents] : layer.files) {
            // The two markers stand for stamps that depend on an image's bytes, so they are
            // swapped for the real text here.
            const std::string held = contents == STAMP_OF_THE_GAME ? stamp_of(game.image)
                                     : contents == STAMP_OF_ANOTHER ? stamp_of(bytes("another"))
                                                                    : contents;
            if (layer.archive) {
                std::string record = path;
                std::replace(record.begin(), record.end(), '/', '\\');
                // Over 100 bytes asks for compression: the 3000-byte table does, while one-letter
                // files and empty whiteouts are stored.
                b.add_file(record, bytes(held), held.size() > 100 ? CompressionLevel::fast : CompressionLevel::store);
            } else {
                ScratchDir::write_file_at(dir / name / path, bytes(held));
            }
        }
        if (layer.archive)
            ScratchDir::write_file_at(dir / name, b.finish());
        // Relative to `dir`, so a program given these names has to run there.
        paths.push_back(name);
    }
    return paths;
}

void edit_snapshot(TreeSnapshot& tree, const std::string& path, const std::optional<std::string>& what)
{
    if (!what) {
        tree.erase(path);
        // The added slash spares a neighbour such as maps2 when `maps` goes. Erasing returns the
        // next entry, so the loop has no step of its own.
        for (auto it = tree.lower_bound(path + "/"); it != tree.end() && it->first.starts_with(path + "/");)
            it = tree.erase(it);
        return;
    }
    // Sets this entry and leaves what lies below it, so a file that takes a folder's place needs a
    // removal first.
    tree[path] = *what;
    // Parents become folders even where a file stood or an earlier edit removed them.
    for (size_t cut = path.rfind('/'); cut != std::string::npos && cut != 0; cut = path.rfind('/', cut - 1))
        tree[path.substr(0, cut)] = folder();
}

TreeSnapshot edited_tree(const GameArchive& game, const std::vector<TreeEdit>& edits)
{
    TreeSnapshot tree = tree_snapshot_of(game.tree);
    for (const auto& [path, what] : edits)
        edit_snapshot(tree, path, what);
    return tree;
}

}  // namespace db0::test
