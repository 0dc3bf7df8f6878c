// The slips a modder makes at a prompt, one row each: the files before, the
// command, what the tool must say, its exit status, and the state after.
// Every path the row does not name as changed must be byte for byte as it
// was (the game's archive above all), with its mode; nothing may appear
// that the row does not expect (no stray temporary files, no half-written
// files in an output tree).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/db0_test_support.h"
#include "support/game_archive.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;

struct Mistake {
    const char* name;  // the slip, as the user would put it
    // Lays out the scratch folder the command runs in.
    std::function<void(const fs::path& dir)> before;
    std::string program;  // "db0" or "db0unpack"
    std::vector<std::string> args;
    // Fragments stderr must hold (each; none: stderr may say anything).
    std::vector<std::string> says;
    int status = 0;
    // Paths (relative, "/") that may change, appear or go; every other
    // one must stay exactly as it was, mode included.
    std::set<std::string> changes;
    // Further checks of the folder afterwards.
    std::function<void(const fs::path& dir)> after;
};

void PrintTo(const Mistake& m, std::ostream* os)
{
    *os << m.name;
}

// A game's folder as a modder has it: the game's archive, read-only as
// games install it, and its unpacked tree "gamedata/".
void game_folder(const fs::path& dir)
{
    const GameArchive g = game_archive();
    ScratchDir::write_file_at(dir / ARCHIVE_NAME, g.image);
    write_tree(dir / OUTPUT_FOLDER, g.tree);
    fs::permissions(dir / ARCHIVE_NAME, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// The game's folder with the archive writable, as after a modder's
// chmod, and changed in place once by db0 update (from readme.txt).
void updated_once(const fs::path& dir)
{
    game_folder(dir);
    fs::permissions(dir / ARCHIVE_NAME, fs::perms::owner_write, fs::perm_options::add);
    ScratchDir::write_file_at(dir / OUTPUT_FOLDER / "readme.txt", bytes("a modded readme\n"));
    const ProgramResult r = run_db0(dir, {"update", ARCHIVE_NAME, OUTPUT_FOLDER});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The game archive with a record whose stored bytes are the header's
// directory_offset, with no history or with one, writable.
void header_word_record(const fs::path& dir, bool history)
{
    game_folder(dir);
    fs::permissions(dir / ARCHIVE_NAME, fs::perms::owner_write, fs::perm_options::add);
    ScratchDir::write_file_at(dir / ARCHIVE_NAME, with_record_over_header_word(game_archive(), history));
}

// An archive whose last record does not fit its directory, changed in
// place by db0 update --force, from mod/.
void force_updated_damaged(const fs::path& dir)
{
    ArchiveBuilder b;
    b.add_file("a.txt", bytes("a"));
    b.add_file("b.txt", bytes("bb"));
    std::vector<RecordFields> all = {RecordFields{}};
    all.insert(all.end(), b.records().begin(), b.records().end());
    std::vector<uint8_t> directory = serialize_directory(all);
    directory.resize(directory.size() - 5);
    ScratchDir::write_file_at(dir / ARCHIVE_NAME, b.finish_with_directory(directory));
    ScratchDir::write_file_at(dir / "mod/c.txt", bytes("c"));
    const ProgramResult r = run_db0(dir, {"update", ARCHIVE_NAME, "mod", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The rows, one group per kind of slip.
std::vector<Mistake> mistakes()
{
    std::vector<Mistake> rows;
    // -- replacing an archive by surprise
    rows.push_back({"update of a read-only archive", game_folder, "db0", {"update", ARCHIVE_NAME, OUTPUT_FOLDER},
                    {"refused: the archive is read-only"}, 1, {}, {}});

    // -- backups

    // -- undo
    const auto writable_game_folder = [](const fs::path& dir) {
        game_folder(dir);
        fs::permissions(dir / ARCHIVE_NAME, fs::perms::owner_write, fs::perm_options::add);
    };
    rows.push_back({"revert of an archive no update changed", writable_game_folder, "db0", {"revert", ARCHIVE_NAME},
                    {"db0: gamedata.db0: reverting: the archive keeps no earlier versions"}, 1, {}, {}});
    rows.push_back({"revert once more than there were updates",
                    [](const fs::path& dir) {
                        updated_once(dir);
                        EXPECT_EQ(run_db0(dir, {"revert", ARCHIVE_NAME}).status, 0);
                    },
                    "db0", {"revert", ARCHIVE_NAME},
                    {"reverting: version 0, the oldest the archive keeps, is current; db0 history lists versions 0 "
                     "to 1"}, 1, {}, {}});
    rows.push_back({"revert to a version the archive lacks", updated_once, "db0",
                    {"revert", ARCHIVE_NAME, "--to", "5"},
                    {"reverting: there is no version 5; db0 history lists versions 0 to 1"}, 1, {}, {}});
    rows.push_back({"revert of a read-only archive",
                    [](const fs::path& dir) {
                        updated_once(dir);
                        fs::permissions(dir / ARCHIVE_NAME, fs::perms::owner_write, fs::perm_options::remove);
                    },
                    "db0", {"revert", ARCHIVE_NAME}, {"db0: gamedata.db0: refused: the archive is read-only"}, 1, {},
                    {}});
    rows.push_back({"revert to the damaged archive an update --force started from", force_updated_damaged, "db0",
                    {"revert", ARCHIVE_NAME},
                    {"db0: gamedata.db0: refused: version 0: the directory is damaged (",
                     "; --force makes it current all the same"}, 1, {}, {}});
    // No in-place change can keep the bytes of a record that overlaps the
    // header's directory_offset: --force does not help, compact -o does.
    const std::string over_header = std::string(GAME_HEADER_WORD) +
                                    ": refused: its stored bytes 4 to 8 overlap the header's directory_offset (bytes "
                                    "4 to 8), which db0 update and db0 revert rewrite; db0 compact -o NEW writes a "
                                    "copy in which it has bytes of its own";
    for (const char* force : {"", "--force"}) {
        std::vector<std::string> args = {"update", ARCHIVE_NAME, OUTPUT_FOLDER};
        if (*force)
            args.push_back(force);
        rows.push_back({*force ? "update --force of an archive with a record over the header's word"
                               : "update of an archive with a record over the header's word",
                        [](const fs::path& dir) {
                            header_word_record(dir, false);
                            ScratchDir::write_file_at(dir / OUTPUT_FOLDER / "readme.txt", bytes("modded\n"));
                        },
                        "db0", args, {over_header}, 1, {}, {}});
    }
    rows.push_back({"revert of an archive with a record over the header's word",
                    [](const fs::path& dir) { header_word_record(dir, true); }, "db0", {"revert", ARCHIVE_NAME},
                    {over_header}, 1, {}, {}});

    // -- failures that look like success

    // -- messages that say what to do

    return rows;
}

// Modes of every entry, beside the snapshot of contents.
std::map<std::string, fs::perms> modes_below(const fs::path& root)
{
    std::map<std::string, fs::perms> modes;
    for (const auto& e : fs::recursive_directory_iterator(root))
        modes[e.path().lexically_relative(root).generic_string()] = fs::symlink_status(e.path()).permissions();
    return modes;
}

class Mistakes : public ::testing::TestWithParam<Mistake> {};

TEST_P(Mistakes, AreRefusedOrWarnedAndLoseNothing)
{
    const Mistake& m = GetParam();
    ScratchDir scratch;
    const fs::path dir = scratch.path();
    m.before(dir);
    const TreeSnapshot before = snapshot_tree(dir);
    const auto modes = modes_below(dir);

    const ProgramResult r = m.program == "db0unpack" ? run_db0unpack(dir) : run_db0(dir, m.args);
    EXPECT_EQ(r.status, m.status) << r.err;
    for (const std::string& part : m.says)
        expect_contains(r.err, part);

    const TreeSnapshot after = snapshot_tree(dir);
    const auto modes_after = modes_below(dir);
    for (const auto& [path, state] : before) {
        if (m.changes.count(path) != 0)
            continue;
        const auto it = after.find(path);
        EXPECT_TRUE(it != after.end() && it->second == state) << path << " changed or went";
        EXPECT_EQ(modes_after.count(path) ? modes_after.at(path) : fs::perms::unknown, modes.at(path))
            << path << "'s mode changed";
    }
    for (const auto& [path, state] : after)
        EXPECT_TRUE(before.count(path) != 0 || m.changes.count(path) != 0) << path << " appeared";
    if (m.after)
        m.after(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, Mistakes, ::testing::ValuesIn(mistakes()),
                         [](const ::testing::TestParamInfo<Mistake>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != 0; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Mistakes);

}  // namespace
}  // namespace db0
