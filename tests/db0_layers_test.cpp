// Mods as layers through the tool, on Linux and Windows: every case of the
// table (support/layer_cases.h) through db0 update -o and db0 layers, each
// held against the tree the case expects; the refusals; db0 diff; and, on
// random trees, db0 diff --layer followed by db0 update -o giving back the
// second tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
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

// The tree that db0 layers --json tells of: the game's, with each path
// the layers touch made what its winner does. Paths are taken as the
// listing spells them: with letter case folded, as the tree below does.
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

namespace db0 {
namespace {

TEST(Layers, RefusalsWriteNothingAndSayOneLineEach)
{
    struct Case {
        const char* name;
        std::function<void(const ScratchDir&)> setup;
        std::vector<std::string> args;  // after "update gamedata.db0"
        std::string err;                // the one line on stderr
    };
    const Case cases[] = {
        {"a layer that holds the new archive",
         [](const ScratchDir& d) { ScratchDir::write_file_at(d.path() / "L1/a.txt", bytes("a")); },
         {"L1", "-o", "L1/out.db0"},
         "db0: L1/out.db0: refused: the new archive would lie inside L1, whose files go into it\n"},
        {"a layer that is the archive", [](const ScratchDir&) {}, {ARCHIVE_NAME},
         "db0: gamedata.db0: refused: a layer can't be the archive it goes into\n"},
        {"a layer that can't be read", [](const ScratchDir&) {}, {"nowhere"},
         "db0: nowhere: opening the layer: No such file or directory\n"},
#ifndef _WIN32  // names no Windows folder can hold
        {"a layer with a refused name",
         [](const ScratchDir& d) { ScratchDir::write_file_at(d.path() / "L1/bad:name.txt", bytes("x")); },
         {"L1", "-o", "out.db0"},
         "db0: L1/bad:name.txt: refused: name holds a \":\"\n"},
        {"two files of one layer that fold to one path",
         [](const ScratchDir& d) {
             ScratchDir::write_file_at(d.path() / "L1/Readme.TXT", bytes("x"));
             ScratchDir::write_file_at(d.path() / "L1/readme.txt", bytes("y"));
         },
         {"L1", "--fold-case"},
         "db0: L1/readme.txt: refused: it and L1/Readme.TXT are one path when letter case is folded\n"},
#endif
        {"an archive layer whose directory is damaged",
         [](const ScratchDir& d) { d.write_file("L1.db0", {'G', 'D', 'B', '0', 0, 0, 0, 0}); },
         {"L1.db0", "-o", "out.db0"},
         "db0: L1.db0: "},
        {"an archive layer that is no archive",
         [](const ScratchDir& d) { d.write_file("L1.db0", bytes("a note, not an archive\n")); },
         {"L1.db0", "-o", "out.db0"},
         "db0: L1.db0: not an archive of this kind: "},
        {"an output that exists",
         [](const ScratchDir& d) {
             ScratchDir::write_file_at(d.path() / "L1/a.txt", bytes("a"));
             d.write_file("out.db0", bytes("old"));
         },
         {"L1", "-o", "out.db0"},
         "db0: out.db0: refused: it exists: use --force to replace it\n"},
    };
    const GameArchive game = game_archive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDir dir;
        dir.write_file(ARCHIVE_NAME, game.image);
        c.setup(dir);
        const TreeSnapshot before = snapshot_tree(dir.path());
        const ProgramResult r = run_db0(dir.path(), joined({"update", ARCHIVE_NAME}, c.args));
        expect_refused(r, c.err);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_TRUE(snapshot_tree(dir.path()) == before);
    }
}

// ---------------------------------------------------------------------------
// diff --layer, then update -o, on random trees

using FileTree = std::map<std::string, std::optional<Bytes>>;  // path -> contents, or nullopt: an empty folder

// Whether `path` may join `files`: no file above it, nothing below it.
bool fits(const FileTree& files, const std::string& path)
{
    for (size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) {
        const auto it = files.find(path.substr(0, cut));
        if (it != files.end() && it->second)
            return false;
    }
    const auto below = files.lower_bound(path + "/");
    return below == files.end() || !below->first.starts_with(path + "/");
}

// Takes `path` and all below it out of `files`.
void edit_tree(FileTree& files, const std::string& path)
{
    files.erase(path);
    for (auto it = files.lower_bound(path + "/"); it != files.end() && it->first.starts_with(path + "/");)
        it = files.erase(it);
}

std::string random_path(std::mt19937& rng)
{
    static const char* const parts[] = {"a", "b", "c", "x.txt", "y.bin"};
    std::string p;
    const int depth = 1 + int(rng() % 3);
    for (int i = 0; i < depth; ++i)
        p += (i == 0 ? "" : "/") + std::string(parts[rng() % 5]);
    return p;
}

Bytes random_contents(std::mt19937& rng)
{
    switch (rng() % 4) {
    case 0:
        return {};
    case 1:
        return noise(1 + rng() % 300, uint32_t(rng()));
    default:
        return compressible(200 + rng() % 3000);
    }
}

void put(FileTree& files, const std::string& path, std::optional<Bytes> contents)
{
    // An empty folder stops being one once something is put in it.
    for (size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1))
        files.erase(path.substr(0, cut));
    files[path] = std::move(contents);
}

FileTree random_tree(std::mt19937& rng)
{
    FileTree files;
    for (int n = 0; n < 12; ++n) {
        const std::string p = random_path(rng);
        if (fits(files, p) && !files.contains(p))
            put(files, p, rng() % 6 == 0 ? std::nullopt : std::optional<Bytes>(random_contents(rng)));
    }
    return files;
}

// `a` changed: files changed, taken away, added, folders taken away,
// emptied or made files, files made folders.
FileTree changed_tree(const FileTree& a, std::mt19937& rng)
{
    FileTree b = a;
    for (int n = 0; n < 6; ++n) {
        std::string p = random_path(rng);
        if (rng() % 2 == 0 && !b.empty())  // more often a path the tree has
            p = std::next(b.begin(), long(rng() % b.size()))->first;
        switch (rng() % 5) {
        case 0:  // change or add a file
            if (fits(b, p) || (b.contains(p) && b.at(p)))
                put(b, p, random_contents(rng));
            break;
        case 1:  // take away a path and all below it
            edit_tree(b, p);
            break;
        case 2:  // a path of any kind becomes a file
            edit_tree(b, p);
            if (fits(b, p))
                put(b, p, random_contents(rng));
            break;
        case 3:  // ... or an empty folder
            edit_tree(b, p);
            if (fits(b, p))
                put(b, p, std::nullopt);
            break;
        default:  // a file below a path that may have been a file
            edit_tree(b, p);
            if (fits(b, p + "/z.txt"))
                put(b, p + "/z.txt", random_contents(rng));
        }
    }
    return b;
}

// What a tree written as `files` holds.
TreeSnapshot snapshot_of(const FileTree& files)
{
    return tree_snapshot_of(files);
}

void write_files(const FileTree& files, const fs::path& dir, const std::string& name, bool archive, uint32_t seed)
{
    if (!archive) {
        write_tree(dir / name, files);
        return;
    }
    ArchiveBuilder b;
    b.set_header_word(0x30424447);
    b.set_block_words({seed, 2, 3, 4});
    b.set_record0({"RANDOM", seed, 0, 0, 0});
    uint32_t word = seed;
    for (const auto& [path, contents] : files) {
        std::string record = path;
        std::replace(record.begin(), record.end(), '/', '\\');
        if (!contents)
            record += '\\';
        const bool lzo = contents && contents->size() > 100 && (word & 1) != 0;
        b.add_file(record, contents.value_or(Bytes{}), lzo ? CompressionLevel::fast : CompressionLevel::store,
                   word++ * 2654435761u);
    }
    ScratchDir::write_file_at(dir / name, b.finish());
}

TEST(Layers, DiffMakesTheLayerThatUpdateTurnsIntoTheSecondTree)
{
    // Under memcheck every program runs some fifty times slower; a few
    // trees there show what it is looking for as well as all of them.
    const uint32_t seeds = test::program_wrapped() ? 6 : 24;
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const FileTree a = random_tree(rng);
        const FileTree b = changed_tree(a, rng);
        const bool b_archive = (seed & 1) != 0, layer_archive = (seed & 2) != 0;
        const ScratchDir dir;
        write_files(a, dir.path(), "a.db0", true, seed);
        write_files(b, dir.path(), b_archive ? "b.db0" : "b", b_archive, seed + 100);
        const std::string b_name = b_archive ? "b.db0" : "b";
        const std::string layer = layer_archive ? "layer.db0" : "layer";

        ProgramResult r = run_db0(dir.path(), {"diff", "a.db0", b_name, "--layer", layer});
        ASSERT_LE(r.status, 1) << r.err;
        EXPECT_EQ(r.status == 0, snapshot_of(a) == snapshot_of(b)) << r.out;
        r = run_db0(dir.path(), {"update", "a.db0", layer, "-o", "c.db0"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_db0(dir.path(), {"diff", "c.db0", b_name, "-q"});
        EXPECT_EQ(r.status, 0) << run_db0(dir.path(), {"diff", "c.db0", b_name}).out;
        EXPECT_EQ(r.out, "");
        expect_same_tree(unpacked(dir.path(), "c.db0"), snapshot_of(b));
        EXPECT_EQ(run_db0(dir.path(), {"verify", "c.db0"}).status, 0);

        // What the extractor ignores stays as a had it, and so do the
        // records b did not change.
        const ArchiveFields fa = read_archive_fields(dir.path() / "a.db0");
        const ArchiveFields fc = read_archive_fields(dir.path() / "c.db0");
        EXPECT_EQ(fc.header_word, fa.header_word);
        EXPECT_EQ(fc.block_words, fa.block_words);
        EXPECT_TRUE(fc.record0 == fa.record0);
        for (size_t i = 0; i < fa.records.size(); ++i) {
            std::string path = fa.records[i].name;
            std::replace(path.begin(), path.end(), '\\', '/');
            const auto kept = std::find_if(fc.records.begin(), fc.records.end(),
                                           [&](const RecordFields& f) { return f.name == fa.records[i].name; });
            if (b.contains(path) && a.at(path) == b.at(path) && kept != fc.records.end()) {
                EXPECT_EQ(kept->data_offset, fa.records[i].data_offset) << path;
                EXPECT_EQ(kept->unexamined, fa.records[i].unexamined) << path;
            }
        }
        // The layer holds no file that a has with the same bytes.
        const TreeSnapshot held = layer_archive ? unpacked(dir.path(), layer) : snapshot_tree(dir.path() / layer);
        const TreeSnapshot had = snapshot_of(a);
        for (const auto& [path, what] : held)
            if (what != folder() && !path.ends_with(".db0-base") && path.find(".wh.") == std::string::npos) {
                EXPECT_FALSE(had.contains(path) && had.at(path) == what) << path;
            }
    }
}

}  // namespace
}  // namespace db0

namespace db0 {
namespace {

TEST(Diff, SaysWhatDiffersInPathOrderAndExitsAsDiffDoes)
{
    const GameArchive game = game_archive();
    const ScratchDir dir;
    dir.write_file(ARCHIVE_NAME, game.image);
    write_tree(dir.path() / "tree", game.tree);
    // The same files, every one stored raw: the LZO1X ones stored otherwise.
    ASSERT_EQ(run_db0(dir.path(), {"pack", "tree", "-o", "stored.db0", "--store"}).status, 0);
    TreeContents changed = game.tree;
    changed["data/monsters.csv"] = bytes("short now\n");
    changed.erase("data/items.csv");
    changed["new/file.txt"] = bytes("new\n");
    changed["empty"] = std::nullopt;
    write_tree(dir.path() / "changed", changed);
    dir.write_file("note.db0", bytes("a note, not an archive\n"));
    struct Case {
        std::vector<std::string> args;  // after "diff"
        int status;
        std::string out;
        std::string err = {};  // the start of the one line of trouble
    };
    const std::string monsters = std::to_string(game.tree.at("data/monsters.csv")->size());
    const std::string level = std::to_string(game.tree.at("maps/level1.bin")->size());
    const Case cases[] = {
        {{ARCHIVE_NAME, ARCHIVE_NAME}, 0, "gamedata.db0 and gamedata.db0: 0 added, 0 removed, 0 changed (7 the same)\n"},
        {{ARCHIVE_NAME, "tree"}, 0, "gamedata.db0 and tree: 0 added, 0 removed, 0 changed (7 the same)\n"},
        {{ARCHIVE_NAME, "stored.db0"}, 0,
         "stored    data\\monsters.csv (the same " + monsters + " bytes, stored otherwise)\n"
         "stored    maps\\level1.bin (the same " + level + " bytes, stored otherwise)\n"
         "stored    maps\\level1_alias.bin (the same " + level + " bytes, stored otherwise)\n"
         "gamedata.db0 and stored.db0: 0 added, 0 removed, 0 changed (7 the same, 3 of them stored otherwise)\n"},
        {{"tree", "changed"}, 1,
         "removed   data\\items.csv (17 bytes)\n"
         "changed   data\\monsters.csv (" + monsters + " bytes, now 10)\n"
         "added     empty\\ (a folder)\n"
         "added     new\\file.txt (4 bytes)\n"
         "tree and changed: 2 added, 1 removed, 1 changed (5 the same)\n"},
        {{"tree", "changed", "-q"}, 1, ""},
        {{"tree", "changed", "--json"}, 1,
         "{\"type\":\"removed\",\"path\":\"data\\\\items.csv\",\"size\":17}\n"
         "{\"type\":\"changed\",\"path\":\"data\\\\monsters.csv\",\"size_a\":" + monsters + ",\"size_b\":10}\n"
         "{\"type\":\"added\",\"path\":\"empty\\\\\",\"folder\":true}\n"
         "{\"type\":\"added\",\"path\":\"new\\\\file.txt\",\"size\":4}\n"
         "{\"type\":\"summary\",\"added\":2,\"removed\":1,\"changed\":1,\"stored\":0,\"same\":5}\n"},
        {{"tree", "nowhere"}, 2, "", "db0: nowhere: opening the tree: "},
        {{"note.db0", ARCHIVE_NAME}, 2, "", "db0: note.db0: not an archive of this kind: "},
        {{"tree", "changed", "--layer", "tree"}, 2, ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const ProgramResult r = run_db0(dir.path(), joined({"diff"}, c.args));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 2 ? 1 : 0) << r.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    }
}

}  // namespace
}  // namespace db0
