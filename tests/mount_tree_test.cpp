// The tree a mount serves: the one extraction writes, record by record in
// directory order, with each file reading as extraction writes it. Every
// case is checked against what it must be and against the tree db0unpack
// really writes from the same archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "extract/extraction.h"
#include "archivebuild/archive_builder.h"
#include "inspect/archive_inspection.h"
#include "support/mount_test_support.h"
#include "support/block_at_the_end.h"
#include "support/run_program.h"
#include "support/test_bytes.h"

namespace db0 {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

// Builds small archives from a table of cases, mounts each and compares the served snapshot with a
// tree written out by hand, with the problem lines expected of it, and with the folder a real
// unpacking run leaves beside the archive. The mount has to be opened first there, since opening
// it writes the archive that the program then reads. The same table feeds a second test, which
// compares a tree built in steps with the one built whole. The remaining tests look straight at
// the tree, at how entries are numbered and at lookup in one crowded folder.
struct TreeCase {
    const char* what;
    std::function<Bytes()> archive;
    TreeSnapshot tree;              // below the mount, as below "gamedata"
    std::vector<std::string> told;  // parts of the problems the mount tells
    // Where the library decides the bytes: compared with db0unpack alone.
    bool as_db0unpack_writes = false;
    // Names read in a code page, compared with db0 unpack --names.
    Codepage names = Codepage::bytes;
};

// Records go in as listed, duplicates and clashing names included, because their order decides
// which record wins. Names are passed on unaltered, so a case can use backslashes, empty
// components or refused names.
Bytes archive_of(const std::vector<std::pair<std::string, std::string>>& files)
{
    ArchiveBuilder b;
    for (const auto& [name, contents] : files)
        b.add_file(name, bytes(contents));
    return b.finish();
}

// An archive of one small file and then record `name`, whose block is
// `data`, the last bytes of the file.
Bytes block_at_the_end(const std::string& name, const Bytes& data, uint32_t file_size, uint32_t stored_size)
{
    // The sound record in front shows that a damaged block leaves its neighbour readable.
    ArchiveBuilder b;
    b.add_file("before.txt", bytes("before"));
    Bytes image = with_block_at_the_end(b, name, data, file_size, stored_size);
    // An empty image means that no offset settled. The failure is noted here and the empty image
    // is still returned to the caller.
    EXPECT_FALSE(image.empty());
    return image;
}

// Each archive is a function, so it is built only when a test calls it, under that case's trace.
// An expectation that fails while building is then reported with the case's name.
std::vector<TreeCase> cases()
{
    // Compressed once and captured by value in the cases that use it, because their functions
    // outlive this local.
    const Bytes packed = lzo1x_compress(compressible(3000), CompressionLevel::fast);
    std::vector<TreeCase> c = {
        {"nested names",
         [] { return archive_of({{"a\\b\\c.txt", "C"}, {"a\\d.txt", "D"}, {"top.txt", "T"}}); },
         {{"a", folder()}, {"a/b", folder()}, {"a/b/c.txt", file("C")}, {"a/d.txt", file("D")},
          {"top.txt", file("T")}},
         {}},
        {"the later of two records of one path wins, however it is spelled",
         [] { return archive_of({{"x.txt", "first"}, {"d\\y", "one"}, {"x.txt", "second"}, {"d\\\\.\\y", "two"}}); },
         {{"x.txt", file("second")}, {"d", folder()}, {"d/y", file("two")}},
         {}},
        {"a file that a later record needs as a folder stays a file, and that record adds nothing",
         [] {
             // The third and fourth records clash deeper down: "m\n" is a file by then, so
             // "m\n\o\p" stops there and leaves no folder "o". Only the clashing record is lost,
             // as "m\q" still lands in the folder "m" that the third record made.
             return archive_of({{"a", "file a"}, {"a\\b.txt", "lost"}, {"m\\n", "file n"}, {"m\\n\\o\\p", "lost"},
                                {"m\\q", "q"}});
         },
         {{"a", file("file a")}, {"m", folder()}, {"m/n", file("file n")}, {"m/q", file("q")}},
         {"a\\b.txt: left out: \"a\" is a file of an earlier record, not a folder", "m\\n\\o\\p: left out"}},
        {"a folder that a later record names as a file stays a folder",
         [] { return archive_of({{"f\\g.txt", "g"}, {"f", "lost"}, {"saves\\", ""}, {"saves", "lost"}}); },
         {{"f", folder()}, {"f/g.txt", file("g")}, {"saves", folder()}},
         {"f: left out: \"f\" is a folder of an earlier record", "saves: left out"}},
        {"refused names and records at offset 0 add nothing",
         [] {
             // A refused name must leave no trace at all. For "a\..\b" that means no folder "a"
             // either, although the component "a" comes before the offending one.
             ArchiveBuilder b;
             for (const char* n : {"..\\evil", "a\\..\\b", "c:d", "x/y", ".."})
                 b.add_file(n, bytes("refused"));
             b.add_file("ok.txt", bytes("ok"));
             // add_file takes no offset, so add_record is what puts a 0 into the directory.
             b.add_record({"skipped.txt", 0, 3, 3});
             return b.finish();
         },
         {{"ok.txt", file("ok")}},
         {"..\\evil: refused: name has a \"..\" component", "c:d: refused: name holds a \":\"",
          "x/y: refused: name holds a \"/\""}},
        {"empty names, empty and \".\" components, names ending in a backslash",
         [] {
             // A name whose last component is empty or "." gives no file, but the components
             // before it still become folders: "e\." makes the folder "e". In the middle of a name
             // such components just drop out, so "c\.\\d.txt" becomes c/d.txt. The text "no file"
             // marks contents that must not turn up anywhere.
             return archive_of({{"", "no file"}, {"\\", "no file"}, {".", "no file"}, {"saves\\", ""},
                                {"a\\b\\", ""}, {"\\lead.txt", "L"}, {"c\\.\\\\d.txt", "D"}, {"e\\.", "no file"}});
         },
         {{"saves", folder()}, {"a", folder()}, {"a/b", folder()}, {"lead.txt", file("L")}, {"c", folder()},
          {"c/d.txt", file("D")}, {"e", folder()}},
         {}},
        {"a name longer than a folder entry can be is left out",
         [] {
             // The limit of 255 bytes holds for one component, not the whole name, and 256 is the
             // shortest length that breaks it. The long component sits in a different place each
             // time: a file at the top, a folder at the top, a file in a folder, a folder in a
             // folder.
             return archive_of({{std::string(300, 'f'), "x"}, {std::string(300, 'd') + "\\x", "x"},
                                {"k\\" + std::string(256, 'g'), "x"},
                                {"new\\" + std::string(300, 'd') + "\\x", "x"}, {"ok.txt", "ok"}});
         },
         // The folders before the long name are made, as on a disk.
         {{"k", folder()}, {"new", folder()}, {"ok.txt", file("ok")}},
         {"left out: a name in it is longer than 255 bytes"}},
        {"stored and LZO1X records, empty files",
         [] {
             // The empty file must still appear with no contents, unlike a record at offset 0,
             // which adds nothing.
             ArchiveBuilder b;
             b.add_file("text.csv", compressible(5000), CompressionLevel::fast);
             b.add_file("noise.bin", noise(3000), CompressionLevel::fast);  // stays stored
             b.add_file("empty.bin", {});
             return b.finish();
         },
         {{"text.csv", file(text(compressible(5000)))}, {"noise.bin", file(text(noise(3000)))},
          {"empty.bin", file("")}},
         {}},
        {"no records", [] { return archive_of({}); }, {}, {}},
        {"a stored block cut short reads as zeros past the archive's end",
         [] { return block_at_the_end("cut.bin", bytes("0123456789"), 100, 100); },
         {{"before.txt", file("before")}, {"cut.bin", file("0123456789" + std::string(90, '\0'))}},
         {"cut.bin: reading stored bytes: the archive ends after 10 bytes of 100; the rest is zeros"}},
        {"an LZO1X block that expands to less than its file_size reads as what it expands to",
         [packed] { return block_at_the_end("short.csv", packed, 5000, uint32_t(packed.size())); },
         {{"before.txt", file("before")}, {"short.csv", file(text(compressible(3000)))}},
         {"short.csv: expanding the LZO1X block: block expands to 3000 bytes, not 5000"}},
        {"a cut LZO1X block reads as what the library expanded",
         [packed] {
             // Half of the block is there while the record claims all of it, so the expansion runs
             // out of input. How much comes out first is up to the library, so the expected tree
             // stays empty and the `true` below turns that comparison off.
             const Bytes half(packed.begin(), packed.begin() + long(packed.size() / 2));
             return block_at_the_end("half.csv", half, 3000, uint32_t(packed.size()));
         },
         {},
         {"half.csv: reading stored bytes: the archive ends after", "half.csv: expanding the LZO1X block: damaged"},
         true},
        // 表示\ソフト.txt in cp932: 表 and ソ end in 0x5C, which stays in
        // the name; a name that does not convert is served as its bytes.
        {"names in a code page, converted where they convert",
         [] {
             // The third name shows the fallback. 0xA0 does not convert, so the whole name is
             // split as bytes, and the 0x5C after 0x95 now counts as a backslash. The bytes 95 5C
             // 5C A0 thus give the folder "\x95", an empty component that drops out, and the file
             // "\xa0".
             return archive_of({{"\x95\x5c\x8e\xa6\\\x83\x5c\x83\x74\x83\x67.txt", "soft"},
                                {"\x95\x5c\x8e\xa6\\ok.txt", "ok"},
                                {"\x95\x5c\\\xa0", "as bytes"},
                                {"..\\x", "refused"}});
         },
         {{"表示", folder()}, {"表示/ソフト.txt", file("soft")}, {"表示/ok.txt", file("ok")}, {"\x95", folder()},
          {"\x95/\xa0", file("as bytes")}},
         {"reading the name as cp932: ", "; served as its bytes", "..\\x: refused"},
         false,
         Codepage::cp932},
    };
    return c;
}

TEST(MountTree, IsTheTreeExtractionWritesAndReadsAsItsFiles)
{
    for (const TreeCase& c : cases()) {
        SCOPED_TRACE(c.what);
        // A new directory for each case keeps the output folder of one run out of the next case's
        // comparison.
        const ScratchDir scratch;
        ToldProblems told;
        const Bytes image = c.archive();
        MountSettings settings;
        settings.names = c.names;
        auto mounted = open_mounted(scratch, image, told, settings);
        const TreeSnapshot served = snapshot_mount(*mounted);
        if (!c.as_db0unpack_writes) {
            EXPECT_EQ(served, c.tree);
        }

        // Taken after the snapshot, because the lines about expanding a block are told when its
        // file is read.
        const std::vector<std::string> lines = told.take();
        // Each part has to occur in some line. Further lines do not fail the case, so an empty
        // list checks nothing.
        for (const std::string& part : c.told)
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.find(part) != std::string::npos; }))
                << "nothing told holds \"" << part << "\"";

        // The program runs inside the scratch directory, where it finds gamedata.db0 and leaves
        // its output folder.
        ProgramOptions run;
        run.cwd = scratch.path();
        if (c.names == Codepage::bytes) {
            const ProgramResult r = run_program(DB0UNPACK_PATH, run);
            // Status 1 is demanded for sound and damaged archives alike, so it does not tell them
            // apart; the tree comparison below does. Any other status ends the whole test, and the
            // later cases do not run.
            ASSERT_EQ(r.status, 1) << r.err;
        } else {
            run.args = {"unpack", "--names", std::string(codepage_name(c.names))};
            const ProgramResult r = run_program(DB0_PATH, run);
            ASSERT_LE(r.status, 1) << r.err;
        }
        // This comparison runs for all cases, also for the one whose expected tree was left empty.
        EXPECT_EQ(served, snapshot_tree(scratch.path() / OUTPUT_FOLDER)) << "db0unpack wrote another tree";
    }
}

// Every entry of a tree: number, kind, parent, name, entries.
std::vector<std::string> entries_of(const MountTree& t)
{
    std::vector<std::string> out;
    // Numbers without an entry are passed over, but the number is part of each line. Two trees
    // therefore give equal lists only if they number their entries alike and list each folder's
    // children in the same order.
    for (uint64_t ino = 0; ino < t.inode_limit(); ++ino) {
        const MountNode& n = t.node(ino);
        if (n.kind == NodeKind::none)
            continue;
        std::string e = std::to_string(ino) + (n.kind == NodeKind::file ? " file " : " folder ") +
                        std::to_string(n.parent) + " " + std::string(t.name(n)) + ":";
        if (n.kind == NodeKind::folder)
            for (const uint32_t c : t.children(n))
                e += " " + std::to_string(c);
        out.push_back(e);
    }
    return out;
}

TEST(MountTree, BuiltInStepsWhileDecodedIsTheTreeBuiltWhole)
{
    for (const TreeCase& c : cases()) {
        SCOPED_TRACE(c.what);
        const ScratchDir scratch;
        scratch.write_file("gamedata.db0", c.archive());
        InspectedArchive archive;
        int error = 0;
        ASSERT_TRUE(open_archive(platform::Folder::current(), (scratch.path() / "gamedata.db0").string(), archive,
                                 error));
        // Problems are dropped here, as this test compares trees only.
        const auto ignore = [](std::string_view, std::string_view, std::string) {};
        // The span owns nothing, so `archive` has to live until the builds from it are done.
        const std::span<const uint8_t> dir = archive.directory.span();
        const MountTree whole = MountTree::build(dir, c.names, ignore, ignore);
        // Steps of 1 stop at every byte, so also inside names and numbers; 7 and 100 stop at other
        // places and take in more at once.
        for (const size_t step : {size_t(1), size_t(7), size_t(100)}) {
            MountTreeBuilder builder(dir, c.names, ignore, ignore);
            // The position passed stays below dir.size(), so finish() has to take in the rest.
            // With 250 bytes and steps of 100 the calls are 0, 100 and 200, and the last 50 bytes
            // are left to finish().
            for (size_t at = 0; at < dir.size(); at += step)
                builder.feed(at);
            const MountTree stepped = builder.finish();
            EXPECT_EQ(entries_of(stepped), entries_of(whole)) << "steps of " << step;
            // The entries do not show how many records were walked, so a miscounted record that
            // adds nothing would go unseen without this.
            EXPECT_EQ(stepped.walk().records, whole.walk().records);
        }
    }
}

TEST(MountTree, InodeNumbersAreRecordIndexesAndFoldersComeAfterTheLastRecord)
{
    // Counting records from 1, record n owns number n + 1, so record 4 becomes 5 and record 3
    // becomes 4. A record that leaves no file keeps its number unused, as 2 and 3 show. Folders
    // follow in the order they are first needed: "a" is 7, "c" is 8 and "d" is 9.
    ArchiveBuilder b;
    b.add_file("a\\x", bytes("first x"));   // record 1, replaced by record 4
    b.add_record({"skipped", 0, 1, 1});     // record 2
    b.add_file("y", bytes("y"));            // record 3
    b.add_file("a\\x", bytes("second x"));  // record 4
    b.add_file("c\\d\\", {});               // record 5: folders only
    const ScratchDir scratch;
    ToldProblems told;
    const Bytes image = b.finish();
    // Two mounts of one archive number their entries alike.
    for (int mount = 0; mount < 2; ++mount) {
        auto m = open_mounted(scratch, image, told);
        const MountTree& t = m->tree();
        const uint32_t a = t.lookup(ROOT_INO, "a");
        EXPECT_EQ(a, 7u);  // after record 5: 5 + 2
        EXPECT_EQ(t.lookup(a, "x"), 5u);
        EXPECT_EQ(t.lookup(ROOT_INO, "y"), 4u);
        EXPECT_EQ(t.lookup(ROOT_INO, "c"), 8u);
        EXPECT_EQ(t.lookup(8, "d"), 9u);
        EXPECT_EQ(t.node(2).kind, NodeKind::none);  // the replaced first "a\x"
        EXPECT_EQ(t.node(3).kind, NodeKind::none);  // the skipped record
        // 0 is the answer for a name that is not there, so it cannot be the number of an entry.
        EXPECT_EQ(t.lookup(ROOT_INO, "skipped"), 0u);
        EXPECT_EQ(t.lookup(4, "anything"), 0u);  // a file holds nothing
        EXPECT_EQ(read_whole(*m, 5), "second x");
        // The files are "y" and the second "x"; the folders are the root, "a", "c" and "d".
        EXPECT_EQ(t.files(), 2u);
        EXPECT_EQ(t.folders(), 4u);
    }
}

TEST(MountTree, LookupFindsEveryNameAmongManyInOneFolder)
{
    // Enough names to grow the index several times, with shared prefixes.
    ArchiveBuilder b;
    constexpr int N = 5000;
    for (int i = 0; i < N; ++i)
        b.add_file("big\\" + std::to_string(i) + ".txt", bytes(std::to_string(i)));
    const ScratchDir scratch;
    ToldProblems told;
    auto m = open_mounted(scratch, b.finish(), told);
    const MountTree& t = m->tree();
    const uint32_t big = t.lookup(ROOT_INO, "big");
    ASSERT_TRUE(t.is_folder(big));
    // Counted apart from lookup, so entries lost or doubled in the folder's list show up even when
    // each name is found.
    EXPECT_EQ(t.children(t.node(big)).size(), size_t(N));
    for (int i = 0; i < N; ++i) {
        const uint32_t ino = t.lookup(big, std::to_string(i) + ".txt");
        // Here i counts from 0, so the record's number is i + 2: 0.txt is 2 and 4999.txt is 5001.
        ASSERT_EQ(ino, uint32_t(i + 2)) << i;
        EXPECT_EQ(t.node(ino).parent, big);
    }
    // 5000.txt shares its beginning with 500.txt and others that exist, but must not be found.
    EXPECT_EQ(t.lookup(big, std::to_string(N) + ".txt"), 0u);
}

}  // namespace
}  // namespace db0
