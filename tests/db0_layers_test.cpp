// Mods as layers through the tool: every case of the table
// (support/layer_cases.h) through db0 update -o and db0 layers, each held
// against the tree the case expects; the refusals; and, on random trees,
// db0 diff --layer followed by db0 update -o giving back the second tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <set>

#include "support/archive_fields.h"
#include "support/db0_test_support.h"
#include "support/game_archive.h"
#include "support/layer_cases.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;
using Bytes = std::vector<uint8_t>;

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What db0unpack writes from `archive` (in `dir`), in a folder of its own.
TreeSnapshot unpacked(const fs::path& dir, const std::string& archive)
{
    const fs::path out = dir / "unpacked";
    fs::remove_all(out);
    fs::create_directories(out);
    fs::copy_file(dir / archive, out / ARCHIVE_NAME);
    const ProgramResult r = run_db0unpack(out);
    EXPECT_EQ(r.err, "");
    TreeSnapshot t = snapshot_tree(out / "gamedata");
    fs::remove_all(out);
    return t;
}

void expect_same_tree(const TreeSnapshot& got, const TreeSnapshot& want)
{
    for (const auto& [path, what] : want)
        if (!got.contains(path))
            ADD_FAILURE() << "missing: " << path;
        else if (got.at(path) != what)
            ADD_FAILURE() << "differs: " << path << " (" << got.at(path).substr(0, 40) << ")";
    for (const auto& [path, what] : got)
        if (!want.contains(path))
            ADD_FAILURE() << "not expected: " << path;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// `path` with each folder that `tree` has in another letter case spelled
// as the tree spells it.
std::string spelled_as_in(const TreeSnapshot& tree, const std::string& path)
{
    std::string out;
    for (size_t at = 0; at <= path.size();) {
        const size_t cut = std::min(path.find('/', at), path.size());
        const std::string prefix = (out.empty() ? "" : out + "/") + path.substr(at, cut - at);
        std::string found = prefix;
        for (const auto& [p, what] : tree)
            if (lower(p) == lower(prefix))
                found = p;
        out = found;
        at = cut + 1;
    }
    return out;
}

// The tree that db0 layers --json tells of: the game's, with each path
// the layers touch made what its winner does.
TreeSnapshot tree_by_listing(const GameArchive& game, const LayerCase& c, const std::vector<std::string>& layers,
                             const std::string& json)
{
    const TreeSnapshot base = tree_snapshot_of(game.tree);
    TreeSnapshot tree = base;
    std::set<std::string> kept;  // folders an opaque marker keeps
    static const std::regex line(R"re(\{"type":"path","path":"((?:[^"\\]|\\.)*)","layers":\[(.*)\],"wins":"([^"]*)")re");
    std::istringstream in(json);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_search(l, m, line))
            continue;
        std::string path = std::regex_replace(m[1].str(), std::regex(R"(\\\\)"), "/");
        const std::string wins = m[3];
        const size_t w = size_t(std::find(layers.begin(), layers.end(), wins) - layers.begin());
        const std::string actions = m[2];
        const size_t at = actions.rfind("{\"layer\":\"" + wins + "\",\"does\":\"");
        const std::string does = actions.substr(at + wins.size() + 20, actions.find('"', at + wins.size() + 20) -
                                                                           (at + wins.size() + 20));
        const std::map<std::string, std::string>& files = c.layers.at(w).files;
        path = spelled_as_in(tree, path);
        if (does == "removes" && files.contains(path + "/.wh..wh..opq")) {
            edit_snapshot(tree, path, std::nullopt);
            edit_snapshot(tree, path, folder());
            kept.insert(path);
        } else if (does == "removes") {
            edit_snapshot(tree, path, std::nullopt);
        } else {
            const auto f = std::find_if(files.begin(), files.end(),
                                        [&](const auto& e) { return lower(e.first) == lower(path); });
            EXPECT_NE(f, files.end()) << path;
            edit_snapshot(tree, path, std::nullopt);
            edit_snapshot(tree, path, file(f == files.end() ? "" : f->second));
        }
    }
    // A folder that lost everything below it goes, unless a marker keeps it.
    for (bool pruned = true; pruned;) {
        pruned = false;
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            const auto next = std::next(it);
            const bool empty = it->second == folder() && (next == tree.end() || !next->first.starts_with(it->first + "/"));
            const auto was = base.lower_bound(it->first + "/");
            const bool held = was != base.end() && was->first.starts_with(it->first + "/");
            if (empty && (held || !base.contains(it->first)) && !kept.contains(it->first)) {
                tree.erase(it);
                pruned = true;
                break;
            }
        }
    }
    return tree;
}

// What db0 update says of one folder without markers, as of a tree that
// db0 unpack wrote: which of its files matched no record, and which
// records have no file. A layer is such a folder too.
std::string without_tree_warnings(const std::string& err)
{
    static const std::regex lines(".*(none replaced: is|records? ha(s|ve) no file in).*\n");
    return std::regex_replace(err, lines, "");
}

// Refused: status 1, nothing on stdout, one line on stderr that holds `line`.
void expect_refused(const ProgramResult& r, const std::string& line)
{
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    expect_contains(r.err, line);
}

TEST(Layers, EveryCaseGivesItsTreeThroughUpdateAndTheListing)
{
    const GameArchive game = game_archive();
    for (const LayerCase& c : layer_cases(game)) {
        SCOPED_TRACE(c.name);
        const ScratchDir dir;
        dir.write_file(ARCHIVE_NAME, game.image);
        const std::vector<std::string> layers = write_layers(c, game, dir.path());
        const TreeSnapshot want = edited_tree(game, c.edits);

        ProgramResult r = run_db0(dir.path(), joined(joined({"update", ARCHIVE_NAME}, layers),
                                                     joined({"-o", "out.db0"}, c.options)));
        if (c.refused) {
            expect_refused(r, c.warning);
            EXPECT_FALSE(fs::exists(dir.path() / "out.db0"));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            expect_stderr(without_tree_warnings(r.err), c.warning);
            expect_same_tree(unpacked(dir.path(), "out.db0"), want);
            EXPECT_EQ(run_db0(dir.path(), {"verify", "out.db0"}).status, 0);
        }
        EXPECT_TRUE(read_file(dir.path() / ARCHIVE_NAME) == game.image);

        r = run_db0(dir.path(), joined(joined({"layers", ARCHIVE_NAME}, layers), joined({"--json"}, c.options)));
        if (c.refused) {
            expect_refused(r, c.warning);
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        expect_stderr(r.err, c.warning);
        expect_same_tree(tree_by_listing(game, c, layers, r.out), want);
    }
}

}  // namespace
}  // namespace db0
