// The modder's round trip, run as a modder runs it: unpack a game archive,
// change files, then db0 update, db0 compact or db0 pack --like. Each result
// is read back field by field with the project's own reader and unpacked by
// db0unpack; what the modder did not change must be exactly as the game's
// archive had it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "format/update_trailer.h"
#include "support/db0_test_support.h"
#include "support/archive_fields.h"
#include "support/game_archive.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;
using Bytes = std::vector<uint8_t>;

// What one record must hold.
struct Want {
    // Kept in the archive's own spelling, with "\" between folders; record_name turns a path below
    // gamedata/ into this form.
    std::string name;
    // Replaced and kept records are expected to carry this word over from the old archive, while
    // records that db0 adds are expected to hold 0.
    uint32_t unexamined = 0;
    uint32_t file_size = 0;
    // Equal to file_size when the contents are stored raw; the tests tell raw records from LZO1X
    // ones by this comparison alone.
    uint32_t stored_size = 0;
    // Empty for a record that has no block and also for one whose block has no bytes; stored_size
    // tells the two apart, since only the first has a nonzero size here.
    Bytes stored;
};

// Gives the expectations for an archive nobody touched, in directory order. Tests then alter just
// the entries their edits concern, so every other record is still held to the game's values.
std::vector<Want> wants_of(const GameArchive& g)
{
    std::vector<Want> w;
    // A data_offset of 0 means that the record points at no block, so there is nothing to fetch
    // and stored stays empty while the sizes are still copied.
    for (const RecordFields& r : g.records)
        w.push_back({r.name, r.unexamined, r.file_size, r.stored_size,
                     r.data_offset != 0 ? g.stored_bytes(r) : Bytes{}});
    return w;
}

// Returns the first match, or null when the archive has no such record, which callers use to tell
// a replaced file from an added one. The pointer goes into the vector, so finish with it before
// anything is pushed to or erased from `wants`.
Want* want_named(std::vector<Want>& wants, const std::string& name)
{
    for (Want& w : wants)
        if (w.name == name)
            return &w;
    return nullptr;
}

// Maps a path as the file system has it to a record's name: "data/monsters.csv" becomes
// "data\monsters.csv". Only the separators change, so this serves names that need no other
// encoding.
std::string record_name(const std::string& path)
{
    std::string s = path;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// Compares by position, so the order of records is checked along with their contents. The tests
// rely on this: replaced records must keep their place and added ones must follow the old ones.
void expect_records(const ArchiveFields& a, const std::vector<Want>& wants)
{
    // Needed before the loop, which indexes both lists with one counter. A mismatch leaves this
    // helper only; the calling test goes on.
    ASSERT_EQ(a.records.size(), wants.size());
    for (size_t i = 0; i < wants.size(); ++i) {
        SCOPED_TRACE(wants[i].name);
        EXPECT_EQ(a.records[i].name, wants[i].name);
        EXPECT_EQ(a.records[i].unexamined, wants[i].unexamined);
        EXPECT_EQ(a.records[i].file_size, wants[i].file_size);
        EXPECT_EQ(a.records[i].stored_size, wants[i].stored_size);
        // Compared inside EXPECT_TRUE so that a failure doesn't print whole blocks.
        EXPECT_TRUE(a.stored[i] == wants[i].stored);
        // A record may lack a block only if the expectation has a stored_size but no bytes. For
        // stored_size 0 the right side is false, so an empty file must still have a nonzero
        // data_offset.
        EXPECT_EQ(a.records[i].data_offset == 0, wants[i].stored.empty() && wants[i].stored_size != 0);
    }
}

// The fields outside the records: the headers' unexamined words and record 0.
void expect_image_kept(const ArchiveFields& a, const GameArchive& g)
{
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(a.problems.empty()) << a.problems.front();
    EXPECT_EQ(a.header_word, g.header_word);
    EXPECT_EQ(a.block_words, g.block_words);
    EXPECT_TRUE(a.record0 == g.record0);
}

using Tree = std::map<std::string, std::optional<Bytes>>;

// Names the entries that differ, not the trees whole.
void expect_same_tree(const TreeSnapshot& got, const TreeSnapshot& want)
{
    // Two passes: the first finds missing and changed entries, the second finds extra ones. The
    // failures are not fatal, so one run reports every difference.
    for (const auto& [path, what] : want) {
        const auto it = got.find(path);
        if (it == got.end())
            ADD_FAILURE() << "missing: " << path;
        else if (it->second != what)
            ADD_FAILURE() << "differs: " << path << " (" << it->second.size() << " vs " << what.size() << " bytes)";
    }
    for (const auto& [path, what] : got)
        if (!want.contains(path))
            ADD_FAILURE() << "not expected: " << path;
}

// A scratch folder holding the game archive and, below gamedata/, its
// files as db0unpack writes them.
struct Unpacked {
    // Members are initialised in the order they are declared, and `tree` copies from `game`, so
    // `game` must stay above it.
    GameArchive game = game_archive();
    ScratchDir dir;
    // What the archive is expected to unpack to, not what lies on disk: tests change the two
    // separately where they are meant to differ. A path mapped to nullopt is a folder, as with
    // "saves".
    Tree tree = game.tree;

    Unpacked()
    {
        dir.write_file(ARCHIVE_NAME, game.image);
        const ProgramResult r = run_db0unpack(dir.path());
        // For this archive db0unpack is expected to end with status 1 while printing nothing on
        // stderr. The tree comparison below is what shows that the files came out right.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        expect_same_tree(snapshot_tree(dir.path() / "gamedata"), tree_snapshot_of(tree));
    }

    fs::path path(const std::string& name) const { return dir.path() / name; }

    // Writes or (nullopt) deletes files below gamedata/, and in `tree`.
    void edit(const std::map<std::string, std::optional<Bytes>>& edits)
    {
        // Disk and `tree` change together so that a later expect_unpacks_to_tree knows about the
        // edit. Here nullopt deletes, unlike in `tree`, where it stands for a folder. Deleting a
        // file doesn't by itself drop its record: a plain update keeps records without files, so
        // such an edit goes with --remove or with a pack that drops them.
        for (const auto& [p, contents] : edits) {
            if (contents) {
                ScratchDir::write_file_at(path("gamedata") / p, *contents);
                tree[p] = contents;
            } else {
                fs::remove(path("gamedata") / p);
                tree.erase(p);
            }
        }
    }

    // db0unpack of `archive` in a folder of its own gives `tree`.
    void expect_unpacks_to_tree(const std::string& archive) const
    {
        // Starts from an empty folder so that files of an earlier check can't hide a missing one.
        // The folder lies beside the archive, not in gamedata/, so that an update doesn't pick it
        // up.
        const fs::path out = path("check");
        fs::remove_all(out);
        fs::create_directories(out);
        // db0unpack is given only a folder, so the archive has to bear its usual name there,
        // whatever `archive` is called.
        fs::copy_file(path(archive), out / ARCHIVE_NAME);
        const ProgramResult r = run_db0unpack(out);
        EXPECT_EQ(r.err, "");
        expect_same_tree(snapshot_tree(out / "gamedata"), tree_snapshot_of(tree));
        // Verifies the archive itself, not the copy, hence the run in `dir`. The status of
        // db0unpack above is left unchecked; its stderr and the resulting tree count.
        const ProgramResult v = run_db0(dir.path(), {"verify", archive});
        EXPECT_EQ(v.status, 0) << v.err;
        fs::remove_all(out);
    }
};

std::string lines_of(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

// Covers the two ways of having no change: an empty folder, where records merely lack files, and a
// folder that equals the archive. Both must succeed with status 0 and leave the archive byte for
// byte as it was.
TEST(Update, WritesNothingWhenNothingChanged)
{
    struct Case {
        const char* name;
        bool whole_tree;
        const char* summary;
        const char* err;
    };
    const Case cases[] = {
        {"no files", false, "gamedata.db0: nothing to change (0 unchanged); nothing written\n",
         "db0: gamedata.db0: warning: 7 records have no file in gamedata and stay as they are; --remove PATTERN "
         "drops records\n"},
        {"the whole unpacked tree", true, "gamedata.db0: nothing to change (7 unchanged); nothing written\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unpacked u;
        if (!c.whole_tree) {
            // The folder is emptied but has to exist, because it is still named on the command
            // line. `u.tree` is left as it is, since this test compares the archive's bytes
            // directly.
            fs::remove_all(u.path("gamedata"));
            fs::create_directory(u.path("gamedata"));
        }
        const ProgramResult r = run_db0(u.dir.path(), {"update", ARCHIVE_NAME, "gamedata"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.summary);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(read_file(u.path(ARCHIVE_NAME)) == u.game.image);
    }
}

TEST(Update, ReplacesOrAddsJustTheChangedFilesAndKeepsEverythingElse)
{
    struct Case {
        const char* name;
        std::map<std::string, std::optional<Bytes>> edits;
        // The lines expected before the summary, in the order db0 prints them: replaced files in
        // record order, then added ones in name order.
        std::vector<std::string> lines;
    };
    const Bytes table = compressible(9000);
    const Case cases[] = {
        // A stored record stays stored, though LZO1X would shrink it.
        {"a stored record", {{"readme.txt", table}}, {"replaced  readme.txt"}},
        {"an LZO1X record", {{"data/monsters.csv", compressible(500)}}, {"replaced  data\\monsters.csv"}},
        // The other keeps the shared block.
        {"one of two records sharing a block", {{"maps/level1.bin", table}}, {"replaced  maps\\level1.bin"}},
        {"new files, added last in name order",
         {{"mods/b.txt", table}, {"mods/a.bin", noise(500)}},
         {"added     mods\\a.bin", "added     mods\\b.txt"}},
        {"all at once",
         {{"readme.txt", bytes("new readme")}, {"data/items.csv", bytes("")}, {"a.txt", bytes("a")}},
         {"replaced  readme.txt", "replaced  data\\items.csv", "added     a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unpacked u;
        u.edit(c.edits);
        // Builds the expected records without asking db0: start from the game's records, change
        // those that the edits name, and collect the new ones apart so that they can be put at the
        // end.
        std::vector<Want> wants = wants_of(u.game);
        std::vector<Want> added;
        for (const auto& [p, contents] : c.edits) {
            const Bytes block = lzo1x_compress(*contents);
            if (Want* w = want_named(wants, record_name(p))) {
                // Read before file_size is overwritten below, since the old sizes are what tell
                // how the record was stored. The replacement has to use the same storage even
                // where the other would be smaller.
                const bool stored = w->stored_size == w->file_size;
                w->file_size = uint32_t(contents->size());
                w->stored = stored ? *contents : block;
                w->stored_size = uint32_t(w->stored.size());
            } else {
                // An added file has no earlier storage to keep, so it is expected to take the
                // LZO1X block only if that is strictly shorter; at equal length the raw bytes are
                // kept, because equal sizes mean stored.
                const Bytes& kept = block.size() < contents->size() ? block : *contents;
                added.push_back({record_name(p), 0, uint32_t(contents->size()), uint32_t(kept.size()), kept});
            }
        }
        // The map's order of paths is not enough, as "/" and "\" sort differently. "a/b" comes
        // before "a0", but "a\b" comes after it, because "\" (0x5C) is greater than "0" (0x30) and
        // "/" (0x2F) is less.
        std::sort(added.begin(), added.end(), [](const Want& a, const Want& b) { return a.name < b.name; });
        wants.insert(wants.end(), added.begin(), added.end());

        const ProgramResult r = run_db0(u.dir.path(), {"update", ARCHIVE_NAME, "gamedata"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Cuts off the summary line. The search starts one character before the final newline and
        // so finds the end of the line before: in "ab\ncd\n" it finds index 2 and leaves "ab\n".
        // With a single line rfind gives npos, and adding 1 wraps to 0, which leaves an empty
        // string.
        EXPECT_EQ(r.out.substr(0, r.out.rfind('\n', r.out.size() - 2) + 1), lines_of(c.lines));
        // Each expected line is either a replacement or an addition, so the difference is the
        // number replaced. In the last case that is 3 lines less 1 added, thus "2 replaced, 1
        // added, 0 removed".
        expect_contains(r.out, "gamedata.db0: " + std::to_string(c.lines.size() - added.size()) + " replaced, " +
                                   std::to_string(added.size()) + " added, 0 removed");

        const ArchiveFields a = read_archive_fields(u.path(ARCHIVE_NAME));
        expect_image_kept(a, u.game);
        expect_records(a, wants);
        // Only appended: the old bytes stay where they were, but for the
        // header's directory_offset, and so do the kept records.
        Bytes now = read_file(u.path(ARCHIVE_NAME));
        // Must hold before the resize below, which is meant to cut off the appended part and would
        // otherwise pad with zeros.
        ASSERT_GT(now.size(), u.game.image.size());
        EXPECT_GE(a.directory_offset, u.game.image.size());
        // Puts the old directory_offset back into bytes 4 to 8, the one place where an update may
        // write over old bytes. After that the front of the file must equal the game's image.
        store_u32le(now.data() + 4, u.game.directory_offset);
        now.resize(u.game.image.size());
        EXPECT_TRUE(now == u.game.image);
        // The same index is good for both archives, because replaced records keep their place and
        // added ones come after. Records whose stored bytes are unchanged count as kept and must
        // still point at the old offset.
        for (size_t i = 0; i < u.game.records.size(); ++i)
            if (a.stored[i] == u.game.stored_bytes(u.game.records[i])) {
                EXPECT_EQ(a.records[i].data_offset, u.game.records[i].data_offset) << a.records[i].name;
            }
        u.expect_unpacks_to_tree(ARCHIVE_NAME);
    }
}

// The patterns are written with "/" although the record names hold "\". The removed lines come in
// record order, not in the order of the patterns.
TEST(Update, RemoveDropsJustTheMatchingRecordsAndTheirFilesStayOut)
{
    Unpacked u;
    const ProgramResult r = run_db0(u.dir.path(), {"update", ARCHIVE_NAME, "gamedata", "--remove", "maps/*.bin",
                                                   "--remove", "unused/**"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("gamedata.db0:")),
              "removed   maps\\level1.bin\nremoved   maps\\level1_alias.bin\nremoved   unused\\skipped.txt\n");
    std::vector<Want> wants = wants_of(u.game);
    // States the result by folder instead of by pattern, so that the expectation doesn't depend on
    // the matching it is meant to check.
    std::erase_if(wants, [](const Want& w) { return w.name.starts_with("maps\\") || w.name.starts_with("unused\\"); });
    const ArchiveFields a = read_archive_fields(u.path(ARCHIVE_NAME));
    expect_image_kept(a, u.game);
    expect_records(a, wants);
    // The files still lie in gamedata/, so only `tree` is changed and not the disk: the same
    // update that drops the records must not add the files again as new. unused\skipped.txt needs
    // no line here, as the tree has no file for it.
    u.tree.erase("maps/level1.bin");
    u.tree.erase("maps/level1_alias.bin");
    u.expect_unpacks_to_tree(ARCHIVE_NAME);
}

// Bytes whose LZO1X-1 block is exactly as long as they are.
Bytes block_as_long_as_the_file()
{
    // Searches for such bytes instead of fixing them: a run of zeros compresses well and noise
    // does not, so changing the length of the run and the seed shifts the balance until the
    // lengths meet. Returns an empty vector if no combination does, which the caller must check.
    for (uint32_t seed = 1; seed < 50; ++seed)
        for (size_t zeros = 0; zeros < 200; ++zeros) {
            Bytes b = noise(400, seed);
            b.insert(b.begin(), zeros, uint8_t(0));
            if (lzo1x_compress(b).size() == b.size())
                return b;
        }
    return {};
}

// A replaced record keeps its kind of storage whatever the level, while an added file gets what
// pack would choose. The one exception is a block exactly as long as the file, since a record with
// equal sizes reads as stored.
TEST(Update, ReplacedRecordsKeepTheirStorageAddedOnesGetPacks)
{
    const Bytes even = block_as_long_as_the_file();
    ASSERT_FALSE(even.empty());
    struct Case {
        const char* name;
        std::string path;
        Bytes contents;
        std::vector<std::string> args;  // after the usual ones
        const char* storage;            // as db0 list shows it
        // Only the start of the warning's number is given where it depends on the compressor: the
        // block for 3000 bytes of noise is a little larger, so its length begins with 3.
        const char* err;                // a part of the warning, "" for none
    };
    const Case cases[] = {
        {"LZO1X stays LZO1X when the block is larger", "data/monsters.csv", noise(3000), {}, "lzo1x",
         "db0: gamedata/data/monsters.csv: warning: the new LZO1X block (3"},
        {"a block as long as the file is stored", "data/monsters.csv", even, {}, "stored",
         "which reads as stored; stored raw"},
        {"LZO1X at --level best", "data/monsters.csv", compressible(30000), {"--level", "best"}, "lzo1x", ""},
        {"LZO1X at --level store stays LZO1X", "data/monsters.csv", compressible(30000), {"--level", "store"},
         "lzo1x", ""},
        {"an added file that compresses", "new/table.csv", compressible(30000), {}, "lzo1x", ""},
        {"an added file that does not", "new/noise.bin", noise(3000), {}, "stored", ""},
        {"an added file with --level store", "new/table.csv", compressible(30000), {"--level", "store"}, "stored",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unpacked u;
        u.edit({{c.path, c.contents}});
        std::vector<std::string> args = {"update", ARCHIVE_NAME, "gamedata"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = run_db0(u.dir.path(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_stderr(r.err, c.err);
        const ArchiveFields a = read_archive_fields(u.path(ARCHIVE_NAME));
        // If no record has the name, this loop checks nothing; the unpacking below then reports
        // the file as missing.
        for (size_t i = 0; i < a.records.size(); ++i)
            if (a.records[i].name == record_name(c.path)) {
                const RecordFields& rec = a.records[i];
                EXPECT_STREQ(rec.stored_size == rec.file_size ? "stored" : "lzo1x", c.storage);
                // Sizes can't show which level was used, so for this case the block itself is
                // compared with what the library gives at the same level.
                if (c.args == std::vector<std::string>{"--level", "best"}) {
                    EXPECT_TRUE(a.stored[i] == lzo1x_compress(c.contents, CompressionLevel::best));
                }
            }
        u.expect_unpacks_to_tree(ARCHIVE_NAME);
    }
}

TEST(Update, DryRunAndBackup)
{
    // One fixture serves both halves: since the dry run must leave the archive alone, the update
    // after it still starts from the game's image, and that is what the backup must hold.
    Unpacked u;
    u.edit({{"readme.txt", bytes("changed")}});
    ProgramResult r = run_db0(u.dir.path(), {"update", ARCHIVE_NAME, "gamedata", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "replaced  readme.txt\ngamedata.db0: would replace 1, add 0, remove 0 (6 unchanged); "
                     "nothing written\n");
    EXPECT_TRUE(read_file(u.path(ARCHIVE_NAME)) == u.game.image);

    r = run_db0(u.dir.path(), {"update", ARCHIVE_NAME, "gamedata", "--backup"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(u.path("gamedata.db0.bak")) == u.game.image);
    EXPECT_FALSE(read_file(u.path(ARCHIVE_NAME)) == u.game.image);
    u.expect_unpacks_to_tree(ARCHIVE_NAME);
}

// The game archive with a second directory at its end, whose last record
// runs past its size: the reader loses that record.
Bytes damaged_directory(const GameArchive& g)
{
    // Starts from the game's whole image, so all blocks stay at the offsets the records give. Only
    // the new directory, which the header then points to, is cut short.
    ArchiveBuilder b;
    b.image() = g.image;
    b.set_block_words(g.block_words);
    // Record 0 is kept apart from the others in GameArchive but is part of the directory, so it
    // has to be put back in front before serializing.
    std::vector<RecordFields> all = {g.record0};
    all.insert(all.end(), g.records.begin(), g.records.end());
    Bytes directory = serialize_directory(all);
    // Takes 5 bytes off the last record while those before it stay whole, so a reader gets all but
    // one.
    directory.resize(directory.size() - 5);
    Bytes a = b.finish_with_directory(directory);
    // The header word is bytes 0 to 4, in front of directory_offset, and is set on the finished
    // bytes so that the result carries the game's own value.
    store_u32le(a.data(), g.header_word);
    return a;
}

// Every case must end the same way: status 1, nothing on stdout, one line on stderr, and an
// archive and folder that are as before. Several cases also hold a harmless change to readme.txt,
// so there is something that would be written if the refusal came too late.
TEST(Update, RefusesBeforeWritingAnything)
{
    struct Case {
        const char* name;
        // Runs after the archive has been unpacked and checked, so it may damage, move or enlarge
        // the archive freely.
        std::function<void(Unpacked&)> setup;
        std::vector<std::string> args;  // after "update"
        // A text that ends in a newline pins the line to its end; the others stop where offsets or
        // sizes follow.
        std::string err;                // the one line on stderr, or its start
    };
    const Case cases[] = {
        {"a name the extractor would refuse",
         [](Unpacked& u) { u.edit({{"bad:name.txt", bytes("x")}, {"readme.txt", bytes("changed")}}); },
         {ARCHIVE_NAME, "gamedata"},
         "db0: gamedata/bad:name.txt: refused: name holds a \":\"\n"},
        {"a result past 4 GiB",
         [](Unpacked& u) {
             // 0xFFFFFF00 is 4294967040, just 256 bytes short of 4 GiB, so the 1000 bytes of noise
             // alone would go past the limit. --level store keeps them at that length.
             fs::resize_file(u.path(ARCHIVE_NAME), 0xFFFFFF00u);  // sparse: the directory lies at its start
             u.edit({{"big.bin", noise(1000)}});
         },
         {ARCHIVE_NAME, "gamedata", "--level", "store"},
         "db0: gamedata.db0: refused: the archive would pass 4 GiB (42949"},
        {"a damaged directory",
         [](Unpacked& u) {
             u.dir.write_file(ARCHIVE_NAME, damaged_directory(u.game));
             u.edit({{"readme.txt", bytes("changed")}});
         },
         {ARCHIVE_NAME, "gamedata"},
         "db0: gamedata.db0: refused: the directory is damaged (reading the directory: the record at byte "},
        {"a read-only archive",
         [](Unpacked& u) {
             u.edit({{"readme.txt", bytes("changed")}});
             // Done after the edit, and only to the archive: the files to be read stay as they
             // are, so the refusal can come from nothing else.
             fs::permissions(u.path(ARCHIVE_NAME), fs::perms::owner_read | fs::perms::group_read);
         },
         {ARCHIVE_NAME, "gamedata"},
         "db0: gamedata.db0: refused: the archive is read-only\n"},
        {"the archive inside the folder",
         [](Unpacked& u) {
             // Moves the archive instead of copying it, so this case names another path in its
             // arguments, and the checks below follow that path.
             fs::rename(u.path(ARCHIVE_NAME), u.path("gamedata") / ARCHIVE_NAME);
             u.edit({{"readme.txt", bytes("changed")}});
         },
         {"gamedata/gamedata.db0", "gamedata"},
         "db0: gamedata/gamedata.db0: refused: the archive lies inside gamedata, whose files would go into it\n"},
        {"a pattern that matches no record", [](Unpacked&) {}, {ARCHIVE_NAME, "gamedata", "--remove", "nothing/*"},
         "db0: nothing/*: selecting records: no record matches; the closest: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unpacked u;
        c.setup(u);
        std::vector<std::string> args = {"update"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The archive must be the first argument of each case, because the checks before and after
        // the run take its path from there.
        const fs::path archive = u.path(c.args[0]);
        const auto size = fs::file_size(archive);
        // At most 1 MiB is compared, as one case has an archive of almost 4 GiB. The header, whose
        // directory_offset an update rewrites, lies in this part, and the size check below would
        // notice appended bytes.
        Bytes head(std::min<uintmax_t>(size, 1 << 20));
        {
            std::ifstream in(archive, std::ios::binary);
            in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
        }
        const auto names = [&] {
            std::set<std::string> n;
            for (const auto& e : fs::directory_iterator(u.dir.path()))
                n.insert(e.path().filename().string());
            return n;
        };
        // Taken after the setup, so files that the setup moved are not counted as changes made by
        // db0.
        const auto before = names();
        const ProgramResult r = run_db0(u.dir.path(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(fs::file_size(archive), size);
        Bytes head_after(head.size());
        {
            std::ifstream in(archive, std::ios::binary);
            in.read(reinterpret_cast<char*>(head_after.data()), std::streamsize(head_after.size()));
        }
        EXPECT_TRUE(head_after == head);
        EXPECT_EQ(names(), before);  // no backup, no temporary file
    }
}

// The same archive and edit that are refused without --force. The loss is still reported on
// stderr, and the new directory, written from the records that could be read, must pass verify.
TEST(Update, ForceUpdatesADamagedDirectoryFromWhatCanBeRead)
{
    Unpacked u;
    u.dir.write_file(ARCHIVE_NAME, damaged_directory(u.game));
    u.edit({{"readme.txt", bytes("changed")}});
    const ProgramResult r = run_db0(u.dir.path(), {"update", ARCHIVE_NAME, "gamedata", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_contains(r.err, "db0: gamedata.db0: reading the directory: the record at byte ");
    expect_contains(r.out, "replaced  readme.txt\n");
    EXPECT_EQ(run_db0(u.dir.path(), {"verify"}).status, 0);
}

// The old header's directory block is read even where the file lacks it
// (as zeros) and even when the size it holds is 0: appended bytes must not
// land there, or until the header is rewritten the old archive would read
// its directory from the new bytes.
TEST(Update, ForceAppendsPastTheOldDirectoryHeaderThatTheFileLacks)
{
    // The smallest such file: 8 bytes of header whose directory_offset is 8, which is the end of
    // the file. The block header it points to would take the next BLOCK_HEADER_SIZE bytes, so the
    // new file's data may start only after those.
    const ScratchDir dir;
    Bytes header = {'G', 'D', 'B', '0', 0, 0, 0, 0};
    store_u32le(header.data() + 4, uint32_t(header.size()));  // the block header lies past the end
    dir.write_file(ARCHIVE_NAME, header);
    ScratchDir::write_file_at(dir.path() / "src/new.txt", bytes("new\n"));
    const ProgramResult r = run_db0(dir.path(), {"update", ARCHIVE_NAME, "src", "--force", "--level", "store"});
    EXPECT_EQ(r.status, 0) << r.err;
    const ArchiveFields a = read_archive_fields(dir.path() / ARCHIVE_NAME);
    ASSERT_EQ(a.records.size(), 1u);
    // Both the data and the new directory are checked, since either one landing at byte 8 would be
    // read as the old block header.
    EXPECT_GE(a.records[0].data_offset, header.size() + BLOCK_HEADER_SIZE);
    EXPECT_GE(a.directory_offset, header.size() + BLOCK_HEADER_SIZE);
    EXPECT_EQ(run_db0(dir.path(), {"verify"}).status, 0);
}

TEST(Compact, DropsTheDeadSpaceAndKeepsEveryRecord)
{
    Unpacked u;
    u.edit({{"data/monsters.csv", bytes("a new table\n")}, {"readme.txt", bytes("a new readme\n")}});
    // Replacing two records leaves their old blocks and the old directory without a user, which
    // gives compact something to drop. The check below makes sure of that, as the test would prove
    // nothing otherwise.
    ASSERT_EQ(run_db0(u.dir.path(), {"update", ARCHIVE_NAME, "gamedata"}).status, 0);
    const ArchiveFields updated = read_archive_fields(u.path(ARCHIVE_NAME));
    uint64_t dead_before = 0, dead_now = 0;
    for (const DeadRange& d : u.game.dead)
        dead_before += d.size;
    for (const DeadRange& d : updated.dead)
        dead_now += d.size;
    ASSERT_GT(dead_now, dead_before);

    // Taken from the updated archive and not from the game's, since compact has to keep the
    // current state, including the two new files.
    std::vector<Want> wants;
    for (size_t i = 0; i < updated.records.size(); ++i) {
        const RecordFields& r = updated.records[i];
        wants.push_back({r.name, r.unexamined, r.file_size, r.stored_size, updated.stored[i]});
    }
    // The run to another file must come first: compacting in place rewrites the source, and a copy
    // made from it afterwards would have no dead space to drop.
    for (const char* out : {"compacted.db0", ""}) {
        SCOPED_TRACE(*out ? "to another file" : "in place");
        std::vector<std::string> args = {"compact", ARCHIVE_NAME};
        if (*out)
            args.insert(args.end(), {"-o", out});
        const ProgramResult r = run_db0(u.dir.path(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string target = *out ? out : ARCHIVE_NAME;
        const ArchiveFields a = read_archive_fields(u.path(target));
        expect_image_kept(a, u.game);
        expect_records(a, wants);
        EXPECT_TRUE(a.dead.empty());
        uint64_t stored = 0;
        // Adds up the blocks as they should lie in the file. The alias is left out because it
        // shares the block of GAME_LEVEL, and records without a block take no space.
        for (size_t i = 0; i < a.records.size(); ++i)
            if (a.records[i].data_offset != 0 && a.records[i].name != GAME_LEVEL_ALIAS)
                stored += a.records[i].stored_size;
        EXPECT_EQ(a.directory_offset, 8 + stored);  // the shared block once, and nothing between blocks
        // Still shared, and the blocks in their order of data_offset.
        std::map<uint32_t, std::string> before_order, after_order;
        // The alias directly follows GAME_LEVEL in the directory, so i + 1 finds it.
        for (size_t i = 0; i < a.records.size(); ++i) {
            if (a.records[i].name == GAME_LEVEL) {
                EXPECT_EQ(a.records[i].data_offset, a.records[i + 1].data_offset);
            }
            // A record of no bytes takes no room, so its offset may equal that of the next block
            // and would then take over that block's key in the map.
            if (a.records[i].stored_size != 0) {
                // Keyed by offset, so walking the map gives the names in file order. Two records
                // with one block share a key and the later name wins, in both maps alike, so
                // sharing doesn't disturb the comparison.
                before_order[updated.records[i].data_offset] = a.records[i].name;
                after_order[a.records[i].data_offset] = a.records[i].name;
            }
        }
        std::vector<std::string> b, c;
        for (const auto& [o, n] : before_order)
            b.push_back(n);
        for (const auto& [o, n] : after_order)
            c.push_back(n);
        EXPECT_EQ(b, c);
        u.expect_unpacks_to_tree(target);
    }
}

// The records' stored bytes must be the same as before, not just their contents, so blocks of
// unchanged files have to be carried over even if compressing them again would give other bytes.
TEST(PackLike, AnUnchangedTreeGivesBackEveryRecordsStoredBytesAndWords)
{
    Unpacked u;
    const ProgramResult r = run_db0(u.dir.path(), {"pack", "--like", ARCHIVE_NAME, "gamedata", "-o", "like.db0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_contains(r.out, "like.db0: 8 records copied, 0 replaced, 0 added, 0 removed;");
    const ArchiveFields a = read_archive_fields(u.path("like.db0"));
    expect_image_kept(a, u.game);
    expect_records(a, wants_of(u.game));
    EXPECT_TRUE(a.dead.empty());
    u.expect_unpacks_to_tree("like.db0");
}

TEST(PackLike, ChangedFilesKeepTheirRecordsNewOnesComeLastGoneOnesGo)
{
    // Both runs have the same changes and differ only in what becomes of records whose file or
    // folder is gone.
    for (const bool keep_missing : {false, true}) {
        SCOPED_TRACE(keep_missing ? "--keep-missing" : "gone records dropped");
        Unpacked u;
        const Bytes table = bytes("id,name,hp\n1,bat,2\n2,rat,3\n");
        u.edit({{"data/monsters.csv", table}, {"data/items.csv", std::nullopt}, {"zz/new.txt", bytes("new")},
                {"aa/new.txt", bytes("first")}});
        // A folder with a record of its own, "saves\", so its removal counts as a missing record
        // too. It is taken out of `tree` by hand, since edit() handles files.
        fs::remove_all(u.path("gamedata/saves"));
        u.tree.erase("saves");
        std::vector<std::string> args = {"pack", "--like", ARCHIVE_NAME, "gamedata", "-o", "like.db0"};
        args.push_back(keep_missing ? "--keep-missing" : "--drop-missing");
        const ProgramResult r = run_db0(u.dir.path(), args);
        EXPECT_EQ(r.status, 0) << r.err;

        std::vector<Want> wants = wants_of(u.game);
        // Used up before the erasing and pushing below, which may move the elements it points to.
        Want* monsters = want_named(wants, GAME_MONSTERS);
        monsters->file_size = uint32_t(table.size());
        monsters->stored = lzo1x_compress(table);
        monsters->stored_size = uint32_t(monsters->stored.size());
        if (!keep_missing) {
            // Just these two go. unused\skipped.txt, for which the unpacked tree has no file,
            // stays even with --drop-missing, because its absence from the folder isn't a change.
            std::erase_if(wants, [](const Want& w) { return w.name == GAME_ITEMS || w.name == "saves\\"; });
            EXPECT_EQ(r.out.substr(0, r.out.find("like.db0:")),
                      "replaced  data\\monsters.csv\nremoved   saves\\\nremoved   data\\items.csv\n"
                      "added     aa\\new.txt\nadded     zz\\new.txt\n");
        } else {
            // The kept records unpack again although nothing lies on disk for them, so the
            // expected tree gets them back: the file with the game's contents, the folder as
            // nullopt.
            u.tree["data/items.csv"] = u.game.tree.at("data/items.csv");
            u.tree["saves"] = std::nullopt;
        }
        // Both sizes are the same because text this short is stored raw. New records come after
        // all old ones, in name order, so "aa" is not moved to the front of the directory.
        wants.push_back({"aa\\new.txt", 0, 5, 5, bytes("first")});
        wants.push_back({"zz\\new.txt", 0, 3, 3, bytes("new")});
        const ArchiveFields a = read_archive_fields(u.path("like.db0"));
        expect_image_kept(a, u.game);
        expect_records(a, wants);
        u.expect_unpacks_to_tree("like.db0");
    }
}

// Paths on disk are UTF-8 and record names are cp932, so db0 must convert before it compares them.
// Taking each byte 0x5C for a separator would cut 表 (95 5C) and ソ (83 5C) in half, and the file
// would no longer match its record.
TEST(Update, WithNamesFilesFindTheRecordsTheirPathsCameFrom)
{
    // 表示\ソフト.txt in cp932: both characters end in a byte 0x5C.
    const std::string name = "\x95\x5c\x8e\xa6\\\x83\x5c\x83\x74\x83\x67.txt";
    ScratchDir dir;
    ArchiveBuilder b;
    // The last argument is the record's unexamined word, chosen nonzero so that the check further
    // down shows that it survives the replacement.
    b.add_file(name, bytes("old"), CompressionLevel::store, 0xABCD0001);
    dir.write_file(ARCHIVE_NAME, b.finish());
    ProgramResult r = run_db0(dir.path(), {"unpack", "--names", "cp932"});
    ASSERT_EQ(r.status, 0) << r.err;
    ScratchDir::write_file_at(dir.path() / "gamedata/表示/ソフト.txt", bytes("new!"));
    ScratchDir::write_file_at(dir.path() / "gamedata/表示/新.txt", bytes("added"));

    r = run_db0(dir.path(), {"update", ARCHIVE_NAME, "gamedata", "--names", "cp932"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("gamedata.db0:")), "replaced  表示\\ソフト.txt\nadded     表示\\新.txt\n");
    const ArchiveFields a = read_archive_fields(dir.path() / ARCHIVE_NAME);
    ASSERT_EQ(a.records.size(), 2u);
    EXPECT_EQ(a.records[0].name, name);
    EXPECT_EQ(a.records[0].unexamined, 0xABCD0001u);
    EXPECT_TRUE(a.stored[0] == bytes("new!"));
    // The byte 5C after 8E A6 is the folder separator, while the one after 95 belongs to 表; 90 56
    // is 新.
    EXPECT_EQ(a.records[1].name, "\x95\x5c\x8e\xa6\\\x90\x56.txt");  // written in cp932 too
}

// ---------------------------------------------------------------------------
// History and revert

// Each version as it read after the update that made it, and its tree.
struct Version {
    // Holds offsets and stored bytes as read at that time, so a later revert can be compared with
    // them although the file has grown since.
    ArchiveFields fields;
    Tree tree;
};

// Call it right after the update: it reads the archive from disk and copies `tree`, and the two
// must describe the same state.
Version version_of(const Unpacked& u)
{
    return {read_archive_fields(u.path(ARCHIVE_NAME)), u.tree};
}

// The lines of db0 history, the time of each replaced by "T" ("-" stays).
std::string history_of(const Unpacked& u)
{
    const ProgramResult r = run_db0(u.dir.path(), {"history", ARCHIVE_NAME});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The replacement is padded so that the columns still line up, which lets the tests compare
    // the whole output as text.
    static const std::regex time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    return std::regex_replace(r.out, time, "T                  ");
}

// db0 revert, which must make `want` current and change nothing but the
// header's directory_offset.
void expect_revert(Unpacked& u, std::vector<std::string> args, const std::string& said, const Version& want)
{
    // The bytes before the run are the reference. Since an old version becomes current only by
    // pointing the header at its directory, the file must neither grow nor shrink.
    const Bytes before = read_file(u.path(ARCHIVE_NAME));
    args.insert(args.begin(), {"revert", ARCHIVE_NAME});
    const ProgramResult r = run_db0(u.dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, said);
    Bytes now = read_file(u.path(ARCHIVE_NAME));
    ASSERT_EQ(now.size(), before.size());
    // Copies the old directory_offset over the new one, so that the comparison below covers every
    // other byte of the file.
    std::copy(before.begin() + 4, before.begin() + 8, now.begin() + 4);
    EXPECT_TRUE(now == before);
    EXPECT_TRUE(same_for_readers(read_archive_fields(u.path(ARCHIVE_NAME)), want.fields));
    // Revert changes the archive and not gamedata/, so only the expected tree is switched. The
    // files on disk still belong to the version they were last edited for.
    u.tree = want.tree;
    u.expect_unpacks_to_tree(ARCHIVE_NAME);
}

TEST(History, EveryUpdateCanBeUndoneAndEveryRevertToo)
{
    Unpacked u;
    // The index is the version's number as db0 history gives it, with the game's own archive as 0.
    // This holds until an update from an older version below starts the numbers again from there.
    std::vector<Version> versions = {version_of(u)};
    const auto update = [&](const std::map<std::string, std::optional<Bytes>>& edits,
                            std::vector<std::string> more = {}) {
        // Edits, updates and records the result in one step. The ASSERT leaves only this lambda,
        // and then no version is added.
        u.edit(edits);
        std::vector<std::string> args = {"update", ARCHIVE_NAME, "gamedata"};
        args.insert(args.end(), more.begin(), more.end());
        const ProgramResult r = run_db0(u.dir.path(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        versions.push_back(version_of(u));
    };
    update({{"readme.txt", bytes("a new readme\n")}});
    update({{"mods/extra.ini", bytes("extra=1\n")}, {"data/items.csv", bytes("sword,4\n")}});
    // Takes the file off the disk and out of `tree` first; the record itself goes only through
    // --remove in the next call.
    u.edit({{"empty.dat", std::nullopt}});
    update({}, {"--remove", "empty.dat"});

    // The counts follow from the updates: replacing keeps 9 records, one addition makes 10, and
    // one removal brings it back to 9.
    EXPECT_EQ(history_of(u), "  0  -                           9 records  as it was before version 1\n"
                             "  1  T                           9 records  1 replaced, 0 added, 0 removed\n"
                             "  2  T                          10 records  1 replaced, 1 added, 0 removed\n"
                             "* 3  T                           9 records  0 replaced, 0 added, 1 removed\n"
                             "gamedata.db0: 4 versions, version 3 (*) is current; db0 revert makes version 2 "
                             "current again\n");
    expect_revert(u, {}, "gamedata.db0: version 2 is current again (10 records), in place of version 3; db0 revert "
                         "--to 3 goes back\n", versions[2]);
    // A second revert without --to goes one further back, from 2 to 1. It doesn't undo the revert
    // before it; that takes the --to which the message names.
    expect_revert(u, {}, "gamedata.db0: version 1 is current again (9 records), in place of version 2; db0 revert "
                         "--to 2 goes back\n", versions[1]);
    // Going forward works as well, since the later updates are still in the file behind version 1.
    expect_revert(u, {"--to", "3"}, "gamedata.db0: version 3 is current again (9 records), in place of version 1; "
                                    "db0 revert --to 1 goes back\n", versions[3]);
    expect_revert(u, {"--to", "0"}, "gamedata.db0: version 0 is current again (9 records), in place of version 3; "
                                    "db0 revert --to 3 goes back\n", versions[0]);
    // The game's archive byte for byte, the updates after it.
    const Bytes now = read_file(u.path(ARCHIVE_NAME));
    // Here the header needs no correction first: at version 0 its directory_offset is again the
    // original one, so the front of the file is the game's image as it was.
    EXPECT_TRUE(Bytes(now.begin(), now.begin() + long(u.game.image.size())) == u.game.image);
    EXPECT_EQ(run_db0(u.dir.path(), {"revert", ARCHIVE_NAME, "--to", "0"}).out,
              "gamedata.db0: version 0 is current already; nothing written\n");
    EXPECT_TRUE(read_file(u.path(ARCHIVE_NAME)) == now);

    // An update from version 1 continues from it: versions 2 and 3 drop out.
    expect_revert(u, {"--to", "1"}, "gamedata.db0: version 1 is current again (9 records), in place of version 0; "
                                    "db0 revert --to 0 goes back\n", versions[1]);
    // The reverts left gamedata/ as it was for version 3. Without writing version 1's tree there,
    // the update would also replace data/items.csv and add mods/extra.ini again, and the counts
    // below would be different.
    fs::remove_all(u.path("gamedata"));
    write_tree(u.path("gamedata"), u.tree);
    update({{"data/monsters.csv", bytes("id,name,hp\n1,bat,2\n")}});
    // The new update takes number 2, although `versions` holds it at index 4, so from here on only
    // the lower indexes match the history.
    EXPECT_EQ(history_of(u), "  0  -                           9 records  as it was before version 1\n"
                             "  1  T                           9 records  1 replaced, 0 added, 0 removed\n"
                             "* 2  T                           9 records  1 replaced, 0 added, 0 removed\n"
                             "gamedata.db0: 3 versions, version 2 (*) is current; db0 revert makes version 1 "
                             "current again\n");
    expect_revert(u, {}, "gamedata.db0: version 1 is current again (9 records), in place of version 2; db0 revert "
                         "--to 2 goes back\n", versions[1]);
}

// Leaves three versions, 0 to 2. The texts differ from each other so that each update has
// something to write.
void update_twice(Unpacked& u)
{
    for (const char* text : {"first\n", "second\n"}) {
        u.edit({{"readme.txt", bytes(text)}});
        ASSERT_EQ(run_db0(u.dir.path(), {"update", ARCHIVE_NAME, "gamedata"}).status, 0);
    }
}

TEST(History, CompactEndsItAndSaysSo)
{
    Unpacked u;
    update_twice(u);
    // The copy comes first, while the source still has its history, to show that compacting to
    // another file leaves that history in place.
    ProgramResult r = run_db0(u.dir.path(), {"compact", ARCHIVE_NAME, "-o", "copy.db0"});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_contains(r.out, " records; no history (gamedata.db0 keeps the 2 other versions)\n");
    EXPECT_EQ(run_db0(u.dir.path(), {"history", "copy.db0"}).out,
              "copy.db0: no earlier versions; db0 update keeps one at every change it makes\n");
    expect_contains(run_db0(u.dir.path(), {"history", ARCHIVE_NAME}).out, "gamedata.db0: 3 versions,");

    r = run_db0(u.dir.path(), {"compact", ARCHIVE_NAME});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_contains(r.out, " records; history ended: the 2 other versions db0 revert could make current are gone\n");
    EXPECT_EQ(run_db0(u.dir.path(), {"history", ARCHIVE_NAME}).out,
              "gamedata.db0: no earlier versions; db0 update keeps one at every change it makes\n");
    r = run_db0(u.dir.path(), {"compact", ARCHIVE_NAME});
    // "; 9 records\n" is 12 characters, so the line must end right after the count, without a word
    // about history.
    EXPECT_EQ(r.out.substr(r.out.size() - 12), "; 9 records\n");  // nothing more to end
}

// A trailer that is damaged or missing at the end of the file: no earlier
// versions; further back: the history starts after it.
TEST(History, ADamagedOrMissingTrailerEndsIt)
{
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;  // to the archive after two updates
        // The last line of the output only, as the lines before it contain times.
        const char* history;                 // its summary line
    };
    const Case cases[] = {
        {"the last trailer damaged", [](Bytes& a) { a[a.size() - 3] ^= 1; },
         "gamedata.db0: no earlier versions; db0 update keeps one at every change it makes\n"},
        {"the first trailer damaged",
         [](Bytes& a) {
             // It ends at the last trailer's previous length.
             a[load_u32le(&a[a.size() - UPDATE_TRAILER_SIZE + 16]) - 1] ^= 1;
         },
         "gamedata.db0: 2 versions, version 1 (*) is current; db0 revert makes version 0 current again\n"},
        {"updated last by a tool that writes no trailer",
         [](Bytes& a) {
             // Its directory block appended again, and made current.
             const uint32_t at = load_u32le(&a[4]);
             // The directory block reaches from directory_offset up to the trailer. It is copied
             // out before the header is changed, and into a vector of its own, since inserting a
             // vector's own range into itself is not allowed.
             const Bytes block(a.begin() + at, a.end() - long(UPDATE_TRAILER_SIZE));
             // The old size is where the appended block will start, so this must be stored before
             // the insertion makes the file longer.
             store_u32le(&a[4], uint32_t(a.size()));
             a.insert(a.end(), block.begin(), block.end());
         },
         "gamedata.db0: no earlier versions; db0 update keeps one at every change it makes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unpacked u;
        update_twice(u);
        Bytes a = read_file(u.path(ARCHIVE_NAME));
        c.damage(a);
        u.dir.write_file(ARCHIVE_NAME, a);
        const std::string history = run_db0(u.dir.path(), {"history", ARCHIVE_NAME}).out;
        // Searching from the character before the final newline finds the start of the last line;
        // if there is just one line, npos + 1 is 0 and the whole output is taken.
        EXPECT_EQ(history.substr(history.rfind('\n', history.size() - 2) + 1), c.history);
        // A new update starts the history again from what is current.
        u.edit({{"readme.txt", bytes("third\n")}});
        ASSERT_EQ(run_db0(u.dir.path(), {"update", ARCHIVE_NAME, "gamedata"}).status, 0);
        expect_contains(run_db0(u.dir.path(), {"history", ARCHIVE_NAME}).out, "(*) is current");
        EXPECT_EQ(run_db0(u.dir.path(), {"revert", ARCHIVE_NAME}).status, 0);
        // Reverting the third update leads back to the state the damage was done to, whose
        // readme.txt is "second\n" in each case. The edit sets the expected tree to that.
        u.edit({{"readme.txt", bytes("second\n")}});
        u.expect_unpacks_to_tree(ARCHIVE_NAME);
    }
}

TEST(History, ForceRevertsToADamagedVersion)
{
    Unpacked u;
    // Kept for the comparison at the end, since the update and the revert both rewrite the header
    // of the file on disk.
    const Bytes damaged = damaged_directory(u.game);
    u.dir.write_file(ARCHIVE_NAME, damaged);
    u.edit({{"readme.txt", bytes("changed")}});
    ASSERT_EQ(run_db0(u.dir.path(), {"update", ARCHIVE_NAME, "gamedata", "--force"}).status, 0);
    // Version 0 has 8 records here and not 9, because the reader loses the one that was cut short.
    expect_contains(run_db0(u.dir.path(), {"history", ARCHIVE_NAME}).out,
                    "  0  -                           8 records  as it was before version 1; its directory is "
                    "damaged\n");
    // --force is needed again, this time because the version to return to has the damaged
    // directory. The reading problem is still reported, though the status is 0.
    const ProgramResult r = run_db0(u.dir.path(), {"revert", ARCHIVE_NAME, "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_contains(r.err, "db0: gamedata.db0: reading the directory: the record at byte ");
    const Bytes now = read_file(u.path(ARCHIVE_NAME));
    EXPECT_TRUE(Bytes(now.begin(), now.begin() + long(damaged.size())) == damaged);
}

// A record over the header's directory_offset (bytes 4 to 8): update and
// revert refuse the archive (db0_mistakes_test.cpp), verify notes it, and
// compact -o gives it bytes of its own, which an update then keeps.
TEST(HeaderWord, ACompactedCopyGivesTheRecordBytesOfItsOwn)
{
    Unpacked u;
    const Bytes image = with_record_over_header_word(u.game);
    u.dir.write_file(ARCHIVE_NAME, image);
    ProgramResult r = run_db0(u.dir.path(), {"verify"});
    // The overlap is a note and not an error, so verify still ends with status 0.
    EXPECT_EQ(r.status, 0);
    expect_contains(r.err, std::string("db0: ") + GAME_HEADER_WORD +
                               ": note: its stored bytes 4 to 8 overlap the header's directory_offset (bytes 4 to "
                               "8), which db0 update and db0 revert rewrite; db0 compact -o NEW writes a copy in "
                               "which it has bytes of its own\n");

    ASSERT_EQ(run_db0(u.dir.path(), {"compact", ARCHIVE_NAME, "-o", "own.db0"}).status, 0);
    // The record's contents are whatever the source header held as directory_offset. In the copy
    // they must stay at that value, even though the copy's own header has a different offset that
    // the update then rewrites.
    const Bytes word(image.begin() + 4, image.begin() + 8);
    u.edit({{"readme.txt", bytes("changed")}});
    r = run_db0(u.dir.path(), {"update", "own.db0", "gamedata"});
    EXPECT_EQ(r.status, 0) << r.err;
    const ArchiveFields a = read_archive_fields(u.path("own.db0"));
    // The update only replaces readme.txt and adds nothing, so the record must still be the last
    // one. It has no file in gamedata/ and is kept for that reason.
    ASSERT_EQ(a.records.back().name, GAME_HEADER_WORD);
    EXPECT_TRUE(a.stored.back() == word);
    EXPECT_EQ(run_db0(u.dir.path(), {"verify", "own.db0"}).err.find(GAME_HEADER_WORD), std::string::npos);
}

}  // namespace
}  // namespace db0
