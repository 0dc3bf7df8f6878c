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
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "support/db0_test_support.h"
#include "support/foreign_files.h"
#include "support/game_archive.h"
#ifndef _WIN32
#include "support/syscall_faults.h"
#endif
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;

#ifdef DB0_HAS_MOUNT
inline constexpr bool HAS_MOUNT = true;
#else
inline constexpr bool HAS_MOUNT = false;
#endif

struct Mistake {
    std::string name;  // the slip, as the user would put it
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
    // stdout exactly, where it tells something (nullopt: anything).
    std::optional<std::string> prints = std::nullopt;
    // Run in the child before the program starts: a disk that is full.
    std::function<void()> in_child = {};
    // Fragments stdout must hold (each).
    std::vector<std::string> shows = {};
    // Run with stdout and stderr on terminals (support/run_program.h), as
    // someone at a prompt sees them.
    bool terminal = false;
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

// A file that can't be the archive, given as it: the game's archive cut
// short (its directory, at the end, lost), or a file of another kind.
struct NoArchive {
    const char* what;  // as the row names it
    std::vector<uint8_t> bytes;
    std::string says;  // the step of the one line every command prints
};

std::vector<NoArchive> no_archives()
{
    ArchiveBuilder packed;
    for (const auto& [path, contents] : game_archive().tree)
        if (contents)
            packed.add_file(std::string(path), *contents, CompressionLevel::fast);
    std::vector<uint8_t> cut = packed.finish();
    cut.resize(cut.size() / 3);
    return {
        {"an archive cut short", cut, "cut short: "},
        {"a tar", tar_file(some_text_files()), "not an archive of this kind: "},
        {"a zip", zip_file(some_text_files()), "not an archive of this kind: "},
        {"an empty file", {}, "not an archive of this kind: the file is empty"},
    };
}

// The game's unpacked tree, and in place of its archive one that isn't.
std::function<void(const fs::path&)> tree_beside(std::vector<uint8_t> bytes)
{
    return [bytes](const fs::path& dir) {
        write_tree(dir / OUTPUT_FOLDER, game_archive().tree);
        ScratchDir::write_file_at(dir / ARCHIVE_NAME, bytes);
        fs::create_directory(dir / "mnt");
    };
}

// Every command that reads an archive, given one that isn't: one line
// with the figures, status 1, nothing written, listed or mounted.
void add_no_archive_rows(std::vector<Mistake>& rows)
{
    std::vector<std::vector<std::string>> commands = {
        {"list", ARCHIVE_NAME},
        {"verify", ARCHIVE_NAME},
        {"unpack", ARCHIVE_NAME},
        {"update", ARCHIVE_NAME, OUTPUT_FOLDER},
        {"layers", ARCHIVE_NAME, OUTPUT_FOLDER},
        {"compact", ARCHIVE_NAME, "-o", "compacted.db0"},
        {"pack", "--like", ARCHIVE_NAME, OUTPUT_FOLDER, "-o", "repacked.db0"},
        {"history", ARCHIVE_NAME},
        {"revert", ARCHIVE_NAME},
    };
    if (HAS_MOUNT)
        commands.push_back({"mount", ARCHIVE_NAME, "mnt"});
    for (const NoArchive& f : no_archives()) {
        for (const auto& args : commands)
            rows.push_back({"db0 " + args[0] + (args[1] == "--like" ? " --like" : "") + " of " + f.what,
                            tree_beside(f.bytes), "db0", args,
                            {"db0: gamedata.db0: " + f.says}, 1, {}, {}});
        // db0unpack goes on as it always has, but says it. (The zip's
        // garbage names would be extracted: that row is left out.)
        if (f.what != std::string("a zip"))
            rows.push_back({std::string("db0unpack of ") + f.what, tree_beside(f.bytes), "db0unpack", {},
                            {"db0unpack: gamedata.db0: " + f.says}, 1, {}, {}});
    }
}

#ifndef _WIN32
// Unpacking onto a disk that is full: every record whose bytes can't be
// written fails, and none of them is left behind as a file short of its
// bytes (a later update would take it for the user's edit). What can be
// made is: the folders, and the empty file.
void add_full_disk_rows(std::vector<Mistake>& rows)
{
    const GameArchive g = game_archive();
    std::set<std::string> may_appear;
    for (const auto& [path, state] : tree_snapshot_of(g.tree))
        may_appear.insert("out/gamedata/" + path);
    may_appear.insert("out/gamedata");
    // Every file below `tree` in the folder holds its record's bytes.
    const auto nothing_short_in = [g](const std::string& tree) {
        return [g, tree](const fs::path& dir) {
            for (const auto& e : fs::recursive_directory_iterator(dir / tree))
                if (e.is_regular_file()) {
                    const auto it = g.tree.find(e.path().lexically_relative(dir / tree).generic_string());
                    ASSERT_TRUE(it != g.tree.end() && it->second) << e.path();
                    EXPECT_EQ(read_file(e.path()), *it->second) << e.path() << " is not the record's file";
                }
        };
    };
    const auto nothing_short = nothing_short_in("out/gamedata");
    const auto full_disk = [] { fail_file_writes(ENOSPC); };
    const auto game_and_out = [](const fs::path& dir) {
        game_folder(dir);
        fs::create_directory(dir / "out");
    };
    rows.push_back({"db0 unpack onto a full disk", game_and_out, "db0", {"unpack", ARCHIVE_NAME, "-C", "out"},
                    {"db0: sound\\music.ogg: writing the file: No space left on device\n",
                     "db0: 6 of 8 records failed; the first: sound\\music.ogg: writing the file: No space left on "
                     "device\n"},
                    1, may_appear, nothing_short, "saves\\...OK\nempty.dat...OK\n", full_disk});
    rows.push_back({"db0 unpack -j 1 onto a full disk", game_and_out, "db0",
                    {"unpack", ARCHIVE_NAME, "-C", "out", "-j", "1"},
                    {"db0: 6 of 8 records failed; the first: sound\\music.ogg: writing the file: No space left on "
                     "device\n"},
                    1, may_appear, nothing_short, "saves\\...OK\nempty.dat...OK\n", full_disk});
    // db0unpack prints every line before the record is written, as it
    // always has; its tree is as clean.
    std::set<std::string> in_place;
    for (const std::string& p : may_appear)
        in_place.insert(p.substr(std::string("out/").size()));
    rows.push_back({"db0unpack onto a full disk",
                    [](const fs::path& dir) {
                        ScratchDir::write_file_at(dir / ARCHIVE_NAME, game_archive().image);
                    },
                    "db0unpack", {}, {"db0unpack: data\\items.csv: writing the file: No space left on device\n"}, 1,
                    in_place, nothing_short_in(OUTPUT_FOLDER), std::nullopt, full_disk});
}
#endif

// An update from a folder that is not what the user meant: told, and the
// archive changed no more than it would be anyway.
void add_update_warning_rows(std::vector<Mistake>& rows)
{
    rows.push_back({"db0 update given the folder above gamedata/",
                    [](const fs::path& dir) {
                        game_folder(dir);
                        write_tree(dir / "mod" / OUTPUT_FOLDER, game_archive().tree);
                    },
                    "db0",
                    {"update", ARCHIVE_NAME, "mod", "--dry-run"},
                    {"db0: mod: warning: 7 files would be added, none replaced: is mod the folder that holds "
                     "gamedata's contents, or do the names need --names?\n",
                     "db0: gamedata.db0: warning: 7 records have no file in mod and stay as they are; --remove "
                     "PATTERN drops records\n"},
                    0, {}, {}});
    rows.push_back({"db0 update from a tree one file was deleted from",
                    [](const fs::path& dir) {
                        game_folder(dir);
                        fs::permissions(dir / ARCHIVE_NAME, fs::perms::owner_write, fs::perm_options::add);
                        fs::remove(dir / OUTPUT_FOLDER / "readme.txt");
                        ScratchDir::write_file_at(dir / OUTPUT_FOLDER / "data" / "items.csv", bytes("changed"));
                    },
                    "db0",
                    {"update", ARCHIVE_NAME, OUTPUT_FOLDER},
                    {"db0: gamedata.db0: warning: 1 record has no file in gamedata and stays as it is; --remove "
                     "PATTERN drops records\n"},
                    0, {ARCHIVE_NAME}, {}});
}

constexpr fs::perms MODE_0640 =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

// The game's folder after the modder made its archive writable (0640) to
// change it.
void writable_game_folder(const fs::path& dir)
{
    game_folder(dir);
    fs::permissions(dir / ARCHIVE_NAME, MODE_0640);
}

// ... and edited a file of the tree.
void edited_game_folder(const fs::path& dir)
{
    writable_game_folder(dir);
    ScratchDir::write_file_at(dir / OUTPUT_FOLDER / "readme.txt", bytes("my own readme\n"));
}

// The game's folder and a folder "g" that holds one new file.
void game_folder_and_new_file(const fs::path& dir)
{
    game_folder(dir);
    ScratchDir::write_file_at(dir / "g" / "new.txt", bytes("a new file\n"));
}

// `before`, and beside it a file `name` holding `contents`, of mode `mode`.
std::function<void(const fs::path&)> and_file(std::function<void(const fs::path&)> before, std::string name,
                                              std::vector<uint8_t> contents, fs::perms mode)
{
    return [=](const fs::path& dir) {
        before(dir);
        ScratchDir::write_file_at(dir / name, contents);
        fs::permissions(dir / name, mode);
    };
}

// Where the test may give files away (as root, on Linux), the owner and
// group that a replaced file must keep.
constexpr unsigned ANOTHER_OWNER = 4242;

void give_another_owner(const fs::path& file)
{
#ifndef _WIN32
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), ANOTHER_OWNER, ANOTHER_OWNER), 0);
    }
#else
    (void)file;
#endif
}

void expect_another_owner(const fs::path& file)
{
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, ANOTHER_OWNER);
        EXPECT_EQ(st.st_gid, ANOTHER_OWNER);
    }
#else
    (void)file;
#endif
}

std::vector<uint8_t> game_image()
{
    return game_archive().image;
}

// The mode the system shows for a file given `mode`: Windows keeps only
// whether it may be written.
fs::perms as_shown(fs::perms mode)
{
    if (!platform::WINDOWS)
        return mode;
    const fs::perms read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (mode & fs::perms::owner_write) != fs::perms::none ? read | write : read;
}

// Checks, afterwards, that `name` has mode `mode` (and, unless it is empty,
// the bytes `contents`).
std::function<void(const fs::path&)> file_is(std::string name, fs::perms mode, std::vector<uint8_t> contents = {})
{
    return [=](const fs::path& dir) {
        EXPECT_EQ(fs::status(dir / name).permissions(), as_shown(mode)) << name;
        if (!contents.empty()) {
            EXPECT_TRUE(read_file(dir / name) == contents) << name << " does not hold what it should";
        }
    };
}

// A folder with the game's archive only, its names readme.txt and those
// given (an archive whose names are mostly odd is no archive of this kind).
std::function<void(const fs::path&)> archive_of(std::vector<std::string> names)
{
    return [names](const fs::path& dir) {
        ArchiveBuilder b;
        b.add_file("readme.txt", bytes("x"));
        for (const std::string& name : names)
            b.add_file(name, bytes("x"));
        ScratchDir::write_file_at(dir / ARCHIVE_NAME, b.finish());
    };
}

// A tree to pack, one file of each name ("/" between folders).
std::function<void(const fs::path&)> tree_of(std::vector<std::string> paths)
{
    return [paths](const fs::path& dir) {
        for (const std::string& p : paths)
            ScratchDir::write_file_at(dir / "mod" / p, bytes("x"));
    };
}

// The game's folder with the archive writable, as after a modder's
// chmod, and changed in place once by db0 update (from readme.txt).
void updated_once(const fs::path& dir)
{
    writable_game_folder(dir);
    ScratchDir::write_file_at(dir / OUTPUT_FOLDER / "readme.txt", bytes("a modded readme\n"));
    const ProgramResult r = run_db0(dir, {"update", ARCHIVE_NAME, OUTPUT_FOLDER});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The game archive with a record whose stored bytes are the header's
// directory_offset, with no history or with one, writable.
void header_word_record(const fs::path& dir, bool history)
{
    writable_game_folder(dir);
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
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const std::string exists_use_update =
        "db0: gamedata.db0: refused: it exists: use 'db0 update gamedata.db0 gamedata' to change files in it, or "
        "--force to replace it";
    // -- replacing an archive by surprise
    rows.push_back({"update of a read-only archive", game_folder, "db0", {"update", ARCHIVE_NAME, OUTPUT_FOLDER},
                    {"refused: the archive is read-only"}, 1, {}, {}});
    rows.push_back({"pack in the game's folder, whose archive is the default output", game_folder, "db0",
                    {"pack", OUTPUT_FOLDER}, {exists_use_update}, 1, {}, {}});
    rows.push_back({"pack -o the game's archive", writable_game_folder, "db0",
                    {"pack", OUTPUT_FOLDER, "-o", ARCHIVE_NAME}, {exists_use_update}, 1, {}, {}});
    rows.push_back({"pack --force over a read-only archive", game_folder, "db0", {"pack", OUTPUT_FOLDER, "--force"},
                    {"db0: gamedata.db0: refused: the archive is read-only"}, 1, {}, {}});
    rows.push_back({"pack --like -o the original", game_folder_and_new_file, "db0",
                    {"pack", "--like", ARCHIVE_NAME, "g", "-o", ARCHIVE_NAME},
                    {"db0: gamedata.db0: refused: it is the --like original: use 'db0 update gamedata.db0 g' to "
                     "change files in it, or --force to replace it"},
                    1, {}, {}});
    rows.push_back({"pack --like of a folder that lacks most of the original's files", game_folder_and_new_file,
                    "db0", {"pack", "--like", ARCHIVE_NAME, "g", "-o", "new.db0"},
                    {"db0: gamedata.db0: refused: 8 of its records have no file in g (the first: sound\\music.ogg): "
                     "--drop-missing drops them, --keep-missing keeps them"},
                    1, {}, {}});
    rows.push_back({"pack --like -o another archive that exists",
                    and_file(game_folder, "new.db0", bytes("mine"), MODE_0640), "db0",
                    {"pack", "--like", ARCHIVE_NAME, OUTPUT_FOLDER, "-o", "new.db0"},
                    {"db0: new.db0: refused: it exists: use 'db0 update new.db0 gamedata' to change files in it, or "
                     "--force to replace it"},
                    1, {}, {}});
    rows.push_back({"compact -o a file that exists", and_file(game_folder, "other.db0", bytes("mine"), MODE_0640),
                    "db0", {"compact", ARCHIVE_NAME, "-o", "other.db0"},
                    {"db0: other.db0: refused: it exists: use --force to replace it"}, 1, {}, {}});
    rows.push_back({"compact -o a read-only file, with --force",
                    and_file(game_folder, "other.db0", bytes("mine"), read_only), "db0",
                    {"compact", ARCHIVE_NAME, "-o", "other.db0", "--force"},
                    {"db0: other.db0: refused: the archive is read-only"}, 1, {}, {}});
    rows.push_back({"compact of a read-only archive in place", game_folder, "db0", {"compact", ARCHIVE_NAME},
                    {"db0: gamedata.db0: refused: the archive is read-only"}, 1, {}, {}});
    // Replacing, when asked to: the file keeps its mode (and its owner,
    // where the process may give it one: as root).
    rows.push_back({"pack --force over an archive of mode 0640 and another owner",
                    [](const fs::path& dir) {
                        and_file(game_folder, "mine.db0", game_image(), MODE_0640)(dir);
                        give_another_owner(dir / "mine.db0");
                    },
                    "db0", {"pack", OUTPUT_FOLDER, "-o", "mine.db0", "--force"}, {}, 0, {"mine.db0"},
                    [](const fs::path& dir) {
                        file_is("mine.db0", MODE_0640)(dir);
                        expect_another_owner(dir / "mine.db0");
                    }});
    rows.push_back({"compact in place", writable_game_folder, "db0", {"compact", ARCHIVE_NAME}, {}, 0,
                    {ARCHIVE_NAME}, file_is(ARCHIVE_NAME, MODE_0640)});
    rows.push_back({"pack --like -o the original, with --force", writable_game_folder, "db0",
                    {"pack", "--like", ARCHIVE_NAME, OUTPUT_FOLDER, "-o", ARCHIVE_NAME, "--force"}, {}, 0,
                    {ARCHIVE_NAME}, file_is(ARCHIVE_NAME, MODE_0640)});

    // -- backups
    rows.push_back({"update --backup", edited_game_folder, "db0",
                    {"update", ARCHIVE_NAME, OUTPUT_FOLDER, "--backup"},
                    {"db0: gamedata.db0: backup: kept as gamedata.db0.bak\n"}, 0,
                    {ARCHIVE_NAME, "gamedata.db0.bak"}, file_is("gamedata.db0.bak", MODE_0640, game_image())});
    rows.push_back({"a second update --backup",
                    and_file(edited_game_folder, "gamedata.db0.bak", game_image(), MODE_0640), "db0",
                    {"update", ARCHIVE_NAME, OUTPUT_FOLDER, "--backup"},
                    {"db0: gamedata.db0: backup: kept as gamedata.db0.bak.1\n"}, 0,
                    {ARCHIVE_NAME, "gamedata.db0.bak.1"}, file_is("gamedata.db0.bak.1", MODE_0640, game_image())});
    rows.push_back({"update --backup beside numbered backups",
                    and_file(and_file(and_file(and_file(edited_game_folder, "gamedata.db0.bak", bytes("0"), MODE_0640),
                                               "gamedata.db0.bak.1", bytes("1"), MODE_0640),
                                      "gamedata.db0.bak.7", bytes("7"), MODE_0640),
                             "gamedata.db0.bak.old", bytes("x"), MODE_0640),
                    "db0", {"update", ARCHIVE_NAME, OUTPUT_FOLDER, "--backup"},
                    {"db0: gamedata.db0: backup: kept as gamedata.db0.bak.8\n"}, 0,
                    {ARCHIVE_NAME, "gamedata.db0.bak.8"}, file_is("gamedata.db0.bak.8", MODE_0640, game_image())});

    // -- undo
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
    add_no_archive_rows(rows);
#ifndef _WIN32
    add_full_disk_rows(rows);  // a seccomp filter fills the disk
#endif
    add_update_warning_rows(rows);

    // -- messages that say what to do
    rows.push_back({"a command mistyped", game_folder, "db0", {"unpak"},
                    {"db0: unknown command 'unpak'; did you mean 'unpack'?"}, 2, {}, {}});
    rows.push_back({"the archive given as the command", game_folder, "db0", {ARCHIVE_NAME},
                    {"unknown command 'gamedata.db0': the command comes first, as in 'db0 unpack gamedata.db0'"}, 2,
                    {}, {}});
    rows.push_back({"help asked for as a command", game_folder, "db0", {"help", "unpack"}, {}, 0, {}, {}, {}, {},
                    {"Usage: db0 unpack", "Examples:"}});
    rows.push_back({"help of a command mistyped", game_folder, "db0", {"help", "updat"},
                    {"unknown command 'updat'; did you mean 'update'?"}, 2, {}, {}});
    rows.push_back({"the version asked for as a command", game_folder, "db0", {"version"}, {}, 0, {}, {},
                    "db0 " DB0_VERSION "\n"});
    rows.push_back({"the version asked for with -V", game_folder, "db0", {"-V"}, {}, 0, {}, {},
                    "db0 " DB0_VERSION "\n"});
    rows.push_back({"pack given the archive first", game_folder, "db0", {"pack", ARCHIVE_NAME, OUTPUT_FOLDER},
                    {"db0: gamedata.db0: packing: is a file, not a folder: to put the folder's files into that "
                     "archive, use db0 update gamedata.db0 gamedata; the folder to pack comes first, the archive "
                     "after -o: db0 pack gamedata -o gamedata.db0"},
                    2, {}, {}});
    rows.push_back({"pack given a new archive's name first", game_folder, "db0", {"pack", "new.db0", OUTPUT_FOLDER},
                    {"db0: new.db0: packing: names an archive, not a folder: the folder to pack comes first, the "
                     "archive after -o: db0 pack gamedata -o new.db0"},
                    2, {}, {}});
    rows.push_back({"update given the folder first", game_folder, "db0", {"update", OUTPUT_FOLDER, ARCHIVE_NAME},
                    {"db0: gamedata: updating: is a folder, not an archive: the archive comes first: db0 update "
                     "gamedata.db0 gamedata"},
                    2, {}, {}});
    rows.push_back({"unpack given the folder first", game_folder, "db0", {"unpack", OUTPUT_FOLDER, ARCHIVE_NAME},
                    {"the archive comes first: db0 unpack gamedata.db0 gamedata"}, 2, {}, {}});
    rows.push_back({"a folder's name as the pattern", game_folder, "db0",
                    {"unpack", ARCHIVE_NAME, "-C", "out", "data/"},
                    {}, 0,
                    {"out", "out/gamedata", "out/gamedata/data", "out/gamedata/data/monsters.csv",
                     "out/gamedata/data/items.csv"},
                    [](const fs::path& dir) {
                        EXPECT_EQ(snapshot_tree(dir / "out/gamedata/data"), snapshot_tree(dir / "gamedata/data"));
                    }});
    rows.push_back({"a path in the unpacked tree as the pattern", game_folder, "db0",
                    {"unpack", ARCHIVE_NAME, "-C", "out", "gamedata/readme.txt"}, {}, 0,
                    {"out", "out/gamedata", "out/gamedata/readme.txt"}, {}});
    rows.push_back({"a pattern that matches nothing", game_folder, "db0", {"unpack", ARCHIVE_NAME, "readme.tx"},
                    {"db0: readme.tx: selecting records: no record matches; the closest: readme.txt"}, 1, {}, {}});
    rows.push_back({"update --remove of a pattern that matches nothing", writable_game_folder, "db0",
                    {"update", ARCHIVE_NAME, OUTPUT_FOLDER, "--remove", "mapz"},
                    {"db0: mapz: selecting records: no record matches; the closest: maps"}, 1, {}, {}});
    rows.push_back({"unpack -C a folder that is not there yet", game_folder, "db0",
                    {"unpack", ARCHIVE_NAME, "-C", "mods/new", "readme.txt"}, {}, 0,
                    {"mods", "mods/new", "mods/new/gamedata", "mods/new/gamedata/readme.txt"}, {}});
    rows.push_back({"db0unpack --help", game_folder, "db0unpack", {"--help"}, {}, 0, {}, {}, {}, {},
                    {"Usage: db0unpack", "db0 unpack ARCHIVE"}});
    rows.push_back({"db0unpack --version", game_folder, "db0unpack", {"--version"}, {}, 0, {}, {},
                    "db0unpack " DB0_VERSION "\n"});
    // db0unpack goes on as ever: the same tree, status 1 (its normal end).
    rows.push_back({"db0unpack given another archive", game_folder, "db0unpack", {"other.db0"},
                    {"db0unpack: takes no arguments; unpacking ./gamedata.db0 \xe2\x80\x94 use `db0 unpack ARCHIVE` "
                     "for another archive\n"},
                    1, {}, {}, {}, {}, {"readme.txt...OK\n"}});
    // Names with control characters, which Windows does not let a file
    // have, and runs on terminals, which the tests make on Linux.
    if (!platform::WINDOWS) {
        rows.push_back({"a name with ESC listed", archive_of({"red\x1b[31m.txt"}), "db0", {"list"}, {}, 0, {}, {},
                        {}, {}, {"  red\\033[31m.txt\n"}});
        rows.push_back({"a name with a newline in a dry run", archive_of({"two\nlines.txt"}), "db0",
                        {"unpack", "--dry-run"}, {}, 0, {}, {}, "readme.txt\ntwo\\nlines.txt\n"});
        rows.push_back({"a name with ESC unpacked by db0", archive_of({"red\x1b[31m.txt"}), "db0", {"unpack"}, {}, 0,
                        {"gamedata", "gamedata/readme.txt", "gamedata/red\x1b[31m.txt"}, {}, {}, {},
                        {"red\\033[31m.txt...OK\n"}});
        rows.push_back({"a name with ESC unpacked by db0unpack on a terminal", archive_of({"red\x1b[31m.txt"}),
                        "db0unpack", {}, {}, 1, {"gamedata", "gamedata/readme.txt", "gamedata/red\x1b[31m.txt"}, {},
                        "readme.txt...OK\nred\\033[31m.txt...OK\n", {}, {}, true});
        rows.push_back({"a name with ESC in a message", archive_of({"..\\red\x1b[31m.txt"}), "db0", {"unpack"},
                        {"db0: ..\\red\\033[31m.txt: refused: name has a \"..\" component"}, 1,
                        {"gamedata", "gamedata/readme.txt"}, {}});
        rows.push_back({"a file name with a control character packed", tree_of({"red\x1b[31m.txt"}), "db0",
                        {"pack", "mod", "-o", "mod.db0"},
                        {"db0: mod/red\\033[31m.txt: warning: the name holds a control character (shown escaped)"}, 0,
                        {"mod.db0"}, {}});
        // 表示\ソフト.txt in cp932, listed as its bytes at a prompt.
        rows.push_back({"names in a code page listed without --names",
                        archive_of({"\x95\x5c\x8e\xa6\\\x83\x5c\x83\x74\x83\x67.txt"}), "db0", {"list"},
                        {"1 name is not UTF-8 and read cleanly as cp932", "add --names cp932"}, 0, {}, {}, {}, {}, {},
                        true});
    }

    return rows;
}

class Mistakes : public ::testing::TestWithParam<Mistake> {};

TEST_P(Mistakes, AreRefusedOrWarnedAndLoseNothing)
{
    const Mistake& m = GetParam();
#ifndef _WIN32
    if (m.in_child && !file_writes_can_be_failed())
        GTEST_SKIP() << "a sanitizer's or a wrapper's own writes would fail too";
#endif
    ScratchDir scratch;
    const fs::path dir = scratch.path();
    m.before(dir);
    const TreeSnapshot before = snapshot_tree(dir);
    const auto modes = modes_below(dir);

    ProgramOptions options;
    options.cwd = dir;
    options.args = m.args;
    options.timeout_seconds = 240;
    options.before_exec = m.in_child;
    options.terminal = m.terminal;
    const ProgramResult r = run_program(m.program == "db0unpack" ? DB0UNPACK_PATH : DB0_PATH, options);
    if (m.prints) {
        EXPECT_EQ(r.out, *m.prints);
    }
    EXPECT_EQ(r.status, m.status) << r.err;
    for (const std::string& part : m.says)
        expect_contains(r.err, part);
    for (const std::string& part : m.shows)
        expect_contains(r.out, part);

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
                             for (const char c : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Mistakes);

}  // namespace
}  // namespace db0
