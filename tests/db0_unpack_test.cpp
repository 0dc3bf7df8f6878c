// db0 unpack: the extraction of db0unpack, into a folder of choice, limited
// to the records that match patterns, dry runs, kept files.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "support/db0_test_support.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Builds the archive that the pattern, dry-run and keep tests unpack. The tests compare stdout as
// one string, so the order of the calls here is the order their expected lines must follow.
std::vector<uint8_t> sample_archive()
{
    ArchiveBuilder b;
    b.add_file("readme.txt", bytes("hello"));
    b.add_file("maps\\a.bin", bytes("A"));
    b.add_file("maps\\b.txt", bytes("B"));
    // The one record with an explicit compression level, and also the only one two folders deep,
    // so it separates the "*" patterns from the "**" ones.
    b.add_file("maps\\sub\\c.bin", compressible(3000), CompressionLevel::fast);
    b.add_file("sound\\x.wav", {});
    // The trailing backslash makes this record a folder: the expected tree holds an empty folder
    // "saves", not a file.
    b.add_file("saves\\", {});
    // A record that unpack passes over: it is missing from the output of the run without patterns,
    // and naming it exactly still counts as no match.
    b.add_record({"unused.bin", 0, 1, 1});
    return b.finish();
}

// The tree below the scratch folder after an unpack into out/: the given
// files (paths below gamedata) and the folders that hold them.
TreeSnapshot unpacked(const std::vector<std::pair<std::string, std::string>>& files)
{
    // The tests make out/ themselves before the run, so it is expected even when nothing is
    // unpacked.
    TreeSnapshot t = {{"out", folder()}};
    // With no file expected there must be no gamedata folder either: a run that selects nothing
    // may not leave an empty one.
    if (files.empty())
        return t;
    t["out/gamedata"] = folder();
    for (const auto& [path, contents] : files) {
        std::string p = "out/gamedata/" + path;
        // A trailing slash marks a folder in the list but is no part of the key. The next
        // statement therefore tests path, which still has it. An entry must not be empty, since
        // back() needs a character.
        if (p.back() == '/')
            p.pop_back();
        t[p] = path.back() == '/' ? folder() : file(contents);
        // Adds each parent folder, from the deepest up. "out/gamedata" is 12 characters long, so
        // the slash at index 12 ends the walk. For "out/gamedata/maps/sub/c.bin" the cuts at 21
        // and 17 add "out/gamedata/maps/sub" and "out/gamedata/maps". Parents shared by several
        // files are simply set again.
        for (size_t cut = p.rfind('/'); cut != std::string::npos && cut > 12; cut = p.rfind('/', cut - 1))
            t[p.substr(0, cut)] = folder();
    }
    return t;
}

// One run of unpack with its patterns. The output and the tree are compared whole, so a record too
// many fails a case just as a missing one does.
struct SelectCase {
    const char* name;
    std::vector<std::string> patterns;
    std::string out;
    int status;
    TreeSnapshot tree;
    std::string err;  // "" for none
};

TEST(Unpack, WritesOnlyTheMatchingRecordsAndOnlyBelowTheFolder)
{
    // The temporary vector lives until the end of this statement, long enough for the string to
    // copy its bytes. The explicit length keeps zero bytes from ending the copy early. This relies
    // on compressible(3000) giving the same bytes on each call.
    const std::string c_bin(reinterpret_cast<const char*>(compressible(3000).data()), 3000);
    // Patterns are written with forward slashes though the records hold backslashes, and the
    // output shows the names as stored. The last case expects both a written file and status 1: a
    // pattern without a match does not hold back the others.
    const SelectCase cases[] = {
        {"no pattern: everything",
         {},
         "readme.txt...OK\nmaps\\a.bin...OK\nmaps\\b.txt...OK\nmaps\\sub\\c.bin...OK\nsound\\x.wav...OK\nsaves\\...OK\n",
         0,
         unpacked({{"readme.txt", "hello"},
                   {"maps/a.bin", "A"},
                   {"maps/b.txt", "B"},
                   {"maps/sub/c.bin", c_bin},
                   {"sound/x.wav", ""},
                   {"saves/", ""}}),
         ""},
        {"star within a folder", {"maps/*.bin"}, "maps\\a.bin...OK\n", 0, unpacked({{"maps/a.bin", "A"}}), ""},
        {"double star across folders",
         {"**/*.bin"},
         "maps\\a.bin...OK\nmaps\\sub\\c.bin...OK\n",
         0,
         unpacked({{"maps/a.bin", "A"}, {"maps/sub/c.bin", c_bin}}),
         ""},
        {"several patterns",
         {"readme.txt", "sound/*", "saves/"},
         "readme.txt...OK\nsound\\x.wav...OK\nsaves\\...OK\n",
         0,
         unpacked({{"readme.txt", "hello"}, {"sound/x.wav", ""}, {"saves/", ""}}),
         ""},
        {"skipped records never match", {"unused.bin"}, "", 1, unpacked({}), "db0: unused.bin: selecting records: no record matches"},
        {"a pattern that matches nothing fails the run",
         {"maps/b.txt", "nothing*"},
         "maps\\b.txt...OK\n",
         1,
         unpacked({{"maps/b.txt", "B"}}),
         "db0: nothing*: selecting records: no record matches"},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that files from an earlier case cannot turn up in this
        // snapshot.
        ScratchDir dir;
        dir.write_file(ARCHIVE_NAME, sample_archive());
        fs::create_directory(dir.path() / "out");
        std::vector<std::string> args = {"unpack", ARCHIVE_NAME, "-C", "out"};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        const ProgramResult r = run_db0(dir.path(), args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        expect_stderr(r.err, c.err);
        TreeSnapshot tree = snapshot_tree(dir.path());
        // The archive lies in the folder being snapshotted but is not part of the expected tree.
        tree.erase(ARCHIVE_NAME);
        EXPECT_EQ(tree, c.tree);
        // The snapshot covers the scratch folder only, so entries beyond it need a check of their
        // own.
        EXPECT_TRUE(dir.outside_entries().empty());
    }
}

// Unpacks the same archive with both programs, into one/ and two/, and requires equal trees. The
// reference run thus supplies the expected files, and only the messages are spelled out here.
TEST(Unpack, DoesWhatDb0unpackDoesInTheFolderGiven)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.add_file("a\\..\\..\\evil.txt", bytes("x"));  // refused alike
    b.add_file("\\lead\\\\doubled.txt", bytes("d"));
    // Must come before data\inner.txt: once "data" exists as a file, the folder of that name that
    // the next record needs cannot be made.
    b.add_file("data", bytes("a file"));
    b.add_file("data\\inner.txt", bytes("no folder can be made"));
    dir.write_file("one/" + std::string(ARCHIVE_NAME), b.finish());
    fs::create_directory(dir.path() / "two");
    const ProgramResult reference = run_db0unpack(dir.path() / "one");
    const ProgramResult r = run_db0(dir.path(), {"unpack", "one/gamedata.db0", "-C", "two"});
    // db0unpack's lines, but for the record that failed: db0 unpack says
    // "OK" of a record once it is written.
    EXPECT_EQ(reference.out, "\\lead\\\\doubled.txt...OK\ndata...OK\ndata\\inner.txt...OK\n");
    EXPECT_EQ(r.out, "\\lead\\\\doubled.txt...OK\ndata...OK\n");
    EXPECT_EQ(r.status, 1);  // a record failed
    expect_contains(r.err, "db0: a\\..\\..\\evil.txt: refused: ");
    // The two failures are evil.txt and data\inner.txt. The summary repeats the one that comes
    // first in the archive.
    expect_contains(r.err, "db0: 2 of 4 records failed; the first: a\\..\\..\\evil.txt: refused: ");
    TreeSnapshot one = snapshot_tree(dir.path() / "one");
    // Only one/ holds the archive; two/ received nothing but the unpacked records.
    one.erase(ARCHIVE_NAME);
    EXPECT_EQ(snapshot_tree(dir.path() / "two"), one);
}

// A dry run prints the bare names, without the "...OK" that stands for a written record.
TEST(Unpack, DryRunNamesTheRecordsAndWritesNothing)
{
    ScratchDir dir;
    dir.write_file(ARCHIVE_NAME, sample_archive());
    const ProgramResult r = run_db0(dir.path(), {"unpack", ARCHIVE_NAME, "--dry-run", "maps/**"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "maps\\a.bin\nmaps\\b.txt\nmaps\\sub\\c.bin\n");
    // Without -C the output folder would be made in the current folder; not even that may appear.
    EXPECT_FALSE(fs::exists(dir.path() / OUTPUT_FOLDER));
}

TEST(Unpack, KeepLeavesExistingFilesAndTheDefaultOverwrites)
{
    ScratchDir dir;
    dir.write_file(ARCHIVE_NAME, sample_archive());
    dir.write_file("gamedata/readme.txt", bytes("mine"));
    // The link's target is resolved from the link's own folder, gamedata/, so it means elsewhere/
    // in the scratch folder. The link may be made before its target exists, but gamedata/ must
    // already be there.
    fs::create_directory_symlink("../elsewhere", dir.path() / "gamedata" / "maps");
    fs::create_directory(dir.path() / "elsewhere");
    dir.write_file("elsewhere/a.bin", bytes("mine too"));

    ProgramResult r = run_db0(dir.path(), {"unpack", "--keep"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.path() / "gamedata" / "readme.txt"), bytes("mine"));
    EXPECT_EQ(read_file(dir.path() / "elsewhere" / "a.bin"), bytes("mine too"));
    EXPECT_EQ(read_file(dir.path() / "gamedata" / "maps" / "b.txt"), bytes("B"));
    // The two are readme.txt and maps\a.bin. The second exists only through the link, so the count
    // also shows that kept files are found behind a linked folder.
    expect_contains(r.err, "db0: 2 existing files left as they were");

    // Runs over the result of the first run, where readme.txt still says "mine", so reading
    // "hello" afterwards proves the overwrite.
    r = run_db0(dir.path(), {"unpack"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.path() / "gamedata" / "readme.txt"), bytes("hello"));
}

TEST(Unpack, WarnsOfNamesThatDifferOnlyInLetterCase)
{
    ScratchDir dir;
    ArchiveBuilder b;
    b.add_file("Maps\\Level.bin", bytes("1"));
    b.add_file("maps\\level.bin", bytes("2"));
    b.add_file("maps\\other.bin", bytes("3"));
    dir.write_file(ARCHIVE_NAME, b.finish());
    const ProgramResult r = run_db0(dir.path(), {"unpack"});
    EXPECT_EQ(r.status, 0);
    // Compares all of stderr: maps\other.bin must bring no warning of its own, although its folder
    // differs from "Maps" in case. The later record is named first, and the warning leaves the
    // status at 0.
    EXPECT_EQ(r.err, "db0: maps\\level.bin: warning: differs only in letter case from Maps\\Level.bin; the two "
                     "collide on case-insensitive file systems\n");
    EXPECT_EQ(read_file(dir.path() / "gamedata" / "maps" / "level.bin"), bytes("2"));
}

// Status 2 stands for a command line that is refused, 1 for a run that fails later, such as on an
// archive that cannot be opened, and 0 for success, help included.
TEST(Db0, CommandLineStatuses)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // part of stdout
        std::string err;  // part of stderr
    };
    const Case cases[] = {
        {{"--help"}, 0, "pack", ""},
        {{"--version"}, 0, "db0 ", ""},
        {{"unpack", "--help"}, 0, "--dry-run", ""},
        {{"pack", "--help"}, 0, "SRC_DIR", ""},
        {{}, 2, "", "db0: A subcommand is required"},
        {{"bogus"}, 2, "", "db0: "},
        {{"pack"}, 2, "", "SRC_DIR is required"},
        {{"pack", "src", "--store", "--level", "best"}, 2, "", "excludes"},
        {{"pack", "src", "--level", "max"}, 2, "", "db0: "},
        {{"unpack", "-j", "0"}, 2, "", "db0: "},
        {{"list", "--bogus"}, 2, "", "Run 'db0 list --help'"},
        {{"verify", "missing.db0"}, 1, "", "db0: missing.db0: opening the archive: No such file"},
        // No folder is made for an archive that is not there.
        {{"unpack", "x.db0", "-C", "missing"}, 1, "", "db0: x.db0: opening the archive: No such file"},
    };
    // Shared by all the cases, so that the single check after the loop shows that none of them
    // left anything behind, not even the "missing" folder given to -C.
    ScratchDir dir;
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const ProgramResult r = run_db0(dir.path(), c.args);
        EXPECT_EQ(r.status, c.status);
        expect_contains(r.out, c.out);
        expect_contains(r.err, c.err);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Every command's help fits the terminal it is shown on (80 columns when
// it is none), but for the command lines of its examples, which are never
// broken, and ends with those examples.
TEST(Db0, HelpIsWrappedToTheTerminalAndEndsWithExamples)
{
    ScratchDir dir;
    const ProgramResult top = run_db0(dir.path(), {"--help"});
    std::vector<std::vector<std::string>> helps = {{"--help"}};
    // Without a "Subcommands:" heading, find gives npos and substr throws, which fails the test.
    std::istringstream lines(top.out.substr(top.out.find("Subcommands:")));
    // Takes the first word of each indented line: for "  unpack  ..." the next space is at index
    // 8, so 6 characters from index 2 give "unpack". The heading itself is not indented and is
    // passed over.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("  "))
            helps.push_back({line.substr(2, line.find(' ', 2) - 2), "--help"});
    // Guards against a listing that was misread: the top-level help plus at least five subcommands
    // must be there, or the loops below would check too little.
    ASSERT_GT(helps.size(), 5u) << top.out;
    // 0 stands for output that is not a terminal, 50 for a narrow terminal.
    for (const unsigned columns : {0u, 50u}) {
        for (const std::vector<std::string>& args : helps) {
            SCOPED_TRACE(args[0] + " on " + std::to_string(columns) + " columns");
            ProgramOptions opt;
            opt.cwd = dir.path();
            opt.args = args;
            opt.terminal = columns != 0;
            opt.terminal_columns = columns;
            const ProgramResult r = run_program(DB0_PATH, opt);
            ASSERT_EQ(r.status, 0) << r.err;
            expect_contains(r.out, "\nExamples:\n");
            std::istringstream help(r.out);
            bool examples = false;
            for (std::string line; std::getline(help, line);) {
                // Stays true once the heading has been seen, so the exemption below covers the
                // lines after it and none before.
                examples = examples || line == "Examples:";
                // Counts characters, not bytes, by leaving out UTF-8 continuation bytes, whose top
                // two bits are 10. A character coded as C3 A9 counts once.
                const size_t width = size_t(std::count_if(line.begin(), line.end(), [](char c) {
                    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                }));
                if (!(examples && line.starts_with("    "))) {
                    // The bound is strict: the longest line allowed has 79 characters without a
                    // terminal and 49 on 50 columns.
                    EXPECT_LT(width, columns == 0 ? 80u : columns) << line;
                }
            }
        }
    }
}

// A help line such as "UINT in [1 - 1024]=0" would tell the reader a default
// that the option itself refuses; where the default is worked out at run
// time (one job per core), the help shows none.
TEST(Db0, HelpShowsNoDefaultOutsideItsOwnRange)
{
    // Captures low, high and default. The "=" must follow the bracket directly, so an option that
    // shows a range without a default does not match and passes.
    const std::regex range_default(R"(in \[(\d+) - (\d+)\]=(\d+))");
    ScratchDir dir;
    const ProgramResult top = run_db0(dir.path(), {"--help"});
    ASSERT_EQ(top.status, 0) << top.err;
    std::vector<std::string> subcommands;
    std::istringstream lines(top.out.substr(top.out.find("Subcommands:")));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("  "))
            subcommands.push_back(line.substr(2, line.find(' ', 2) - 2));
    // With no subcommands found, the loop below would pass without checking anything.
    ASSERT_FALSE(subcommands.empty()) << top.out;
    for (const std::string& sub : subcommands) {
        SCOPED_TRACE(sub);
        const ProgramResult r = run_db0(dir.path(), {sub, "--help"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The matches point into r.out, so r has to outlive the loop. A default-constructed
        // iterator marks the end.
        for (auto m = std::sregex_iterator(r.out.begin(), r.out.end(), range_default); m != std::sregex_iterator();
             ++m) {
            const unsigned long low = std::stoul((*m)[1]), high = std::stoul((*m)[2]), shown = std::stoul((*m)[3]);
            // Both ends of the range are allowed. "in [1 - 1024]=0" gives 1, 1024 and 0, and fails
            // because 1 <= 0 is false.
            EXPECT_TRUE(low <= shown && shown <= high) << m->str();
        }
    }
}

}  // namespace
}  // namespace db0
