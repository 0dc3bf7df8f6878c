// db0 pack, run as a user runs it: round trips through db0unpack, stable
// bytes, refusals that leave no trace, and what is skipped or followed.
#include <gtest/gtest.h>

#include <sched.h>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <sys/stat.h>

#include "support/db0_test_support.h"
#include "dirdecode/directory_decoder.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The 128 bytes from 80 to FF as one file name, which is not valid UTF-8. The counter is an int
// because an 8-bit one would wrap at FF and the loop would not end.
std::string high_bytes_name()
{
    std::string s;
    for (int c = 0x80; c <= 0xFF; ++c)
        s += char(c);
    return s;
}

// A tree with the shapes a round trip could lose: an empty file, empty folders (nullopt), deep
// nesting, spaces, names that are not ASCII or not even UTF-8, and files of megabytes that do and
// do not compress.
TreeContents varied_tree()
{
    TreeContents t = {
        {"readme.txt", bytes("A packed tree.\n")},
        {"one.bin", bytes("x")},
        {"empty.dat", bytes("")},
        {"maps/north/level 1.bin", compressible(3 << 20)},
        {"maps/north/noise.bin", noise(2 << 20)},
        {"maps/south/table.csv", compressible(70000)},
        {"maps/unused", std::nullopt},
        {"deep/a/b/c/d/e/leaf.txt", bytes("leaf")},
        {"empty folder", std::nullopt},
        {"names/" + high_bytes_name(), bytes("all the high bytes")},
        {"names/caf\xc3\xa9 menu.txt", compressible(300)},
    };
    // Sizes run from 37 to 888 bytes. Odd numbers compress and even ones are noise, each with its
    // own seed.
    for (size_t i = 1; i <= 24; ++i)
        t["small/file" + std::to_string(i)] = i % 2 ? compressible(i * 37) : noise(i * 37, uint32_t(i));
    return t;
}

// The list line's storage column for a name.
std::string storage_listed(const std::string& listing, const std::string& name)
{
    // The two spaces before the name and the newline after it keep a name from matching inside a
    // longer one: "b.txt" does not match a line that ends in "ab.txt".
    const size_t at = listing.find("  " + name + "\n");
    // A word that is no storage kind, so a name that is not listed fails the caller's comparison
    // with a readable message.
    if (at == std::string::npos)
        return "missing";
    // Goes back to the end of the line before. The first line has none, and then the line starts
    // at 0. For "stored   3   3   8  a.txt" the result is "stored".
    const size_t line = listing.rfind('\n', at);
    const size_t start = line == std::string::npos ? 0 : line + 1;
    return listing.substr(start, listing.find(' ', start) - start);
}

// Record 0 and every field the reader does not examine must be zero.
void expect_unexamined_fields_zero(const std::vector<uint8_t>& a)
{
    // A failed ASSERT leaves only this function, so the caller goes on with its own checks. The
    // size is tested first because the next lines read the header.
    ASSERT_GE(a.size(), ARCHIVE_HEADER_SIZE);
    EXPECT_EQ(load_u32le(a.data()), 0u);
    const uint32_t at = load_u32le(a.data() + 4);
    // The sum is taken in 64 bits, so an offset close to 4 GiB cannot wrap and pass the check.
    ASSERT_LE(uint64_t(at) + BLOCK_HEADER_SIZE, a.size());
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(a[at + i], 0) << "directory header byte " << i;
    MemoryInput in(std::span<const uint8_t>(a).subspan(at + BLOCK_HEADER_SIZE));
    // The directory is decoded from just behind its block header, with the number at byte 16 of
    // that header. The 16 bytes before it are the ones required to be zero above.
    const HeapBuffer dir = decode_directory(in, load_u32le(a.data() + at + 16));
    ASSERT_GE(dir.size(), RECORD_TAIL_SIZE);
    for (size_t i = 0; i < RECORD_TAIL_SIZE; ++i)
        EXPECT_EQ(dir.data()[i], 0) << "record 0 byte " << i;
    // r.name must point into `dir` for this to work: the check steps over the name and one byte
    // after it, then reads the next four bytes from the same buffer.
    walk_records(dir.span(), [&](const DirectoryRecord& r) {
        EXPECT_EQ(load_u32le(reinterpret_cast<const uint8_t*>(r.name.data()) + r.name.size() + 1), 0u) << r.name;
        return true;
    });
}

// Runs db0 in `cwd` on the first `cpus` processors.
ProgramResult run_db0_on(unsigned cpus, const fs::path& cwd, std::vector<std::string> args)
{
    ProgramOptions o;
    o.cwd = cwd;
    o.args = std::move(args);
    o.timeout_seconds = 240;
    // The set of processors survives exec, so db0 starts already limited to processors 0 to cpus -
    // 1. `cpus` is captured by value because the function outlives this scope's argument list once
    // stored in the options.
    o.before_exec = [cpus] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (unsigned c = 0; c < cpus; ++c)
            CPU_SET(c, &set);
        sched_setaffinity(0, sizeof set, &set);
    };
    return run_program(DB0_PATH, o);
}

// Packs the varied tree in each mode and unpacks it with the separate db0unpack, so a mistake
// shared by db0's own reader and writer would still show. Then db0 itself has to verify and list
// the same archive.
TEST(Pack, RoundTripsThroughTheExtractorInEveryMode)
{
    struct Mode {
        const char* name;
        std::vector<std::string> args;
        bool compresses;
    };
    const Mode modes[] = {{"fast", {}, true}, {"best", {"--level", "best"}, true}, {"store", {"--store"}, false}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        ScratchDir dir;
        write_tree(dir.path() / "src", varied_tree());
        std::vector<std::string> args = {"pack", "src", "-o", "out/gamedata.db0"};
        args.insert(args.end(), m.args.begin(), m.args.end());
        // Pack does not create the folder for its output; a missing one is refused, as the refusal
        // cases below check.
        fs::create_directory(dir.path() / "out");
        const ProgramResult packed = run_db0(dir.path(), args);
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.err, "");  // no terminal: no progress line

        const ProgramResult unpacked = run_db0unpack(dir.path() / "out");
        // Here 1 is the status expected of db0unpack. The empty stderr and the equal trees are
        // what show that everything was unpacked.
        EXPECT_EQ(unpacked.status, 1);
        EXPECT_EQ(unpacked.err, "");
        EXPECT_EQ(snapshot_tree(dir.path() / "out" / "gamedata"), snapshot_tree(dir.path() / "src"));

        const ProgramResult verified = run_db0(dir.path(), {"verify", "out/gamedata.db0"});
        EXPECT_EQ(verified.status, 0) << verified.err;
        const ProgramResult listed = run_db0(dir.path(), {"list", "out/gamedata.db0"});
        // The compressible file tells the modes apart. The noise below must be stored in every
        // mode, since compressing it gains nothing.
        EXPECT_EQ(storage_listed(listed.out, "maps\\north\\level 1.bin"), m.compresses ? "lzo1x" : "stored");
        EXPECT_EQ(storage_listed(listed.out, "maps\\north\\noise.bin"), "stored");
        EXPECT_EQ(storage_listed(listed.out, "empty folder\\"), "stored");
        expect_unexamined_fields_zero(read_file(dir.path() / "out" / "gamedata.db0"));
        EXPECT_TRUE(dir.outside_entries().empty());
    }
}

// Packs one tree with all processors and again with a single one, then once more after an archive
// has been in the tree and gone. All three results must be the same bytes.
TEST(Pack, GivesTheSameBytesEveryTimeWhateverTheNumberOfProcessors)
{
    ScratchDir dir;
    write_tree(dir.path() / "src", varied_tree());
    ASSERT_EQ(run_db0(dir.path(), {"pack", "src", "-o", "all.db0"}).status, 0);
    ASSERT_EQ(run_db0_on(1, dir.path(), {"pack", "src", "-o", "one.db0"}).status, 0);
    const auto all = read_file(dir.path() / "all.db0");
    // Two empty results would compare equal, so the first is checked to hold something.
    EXPECT_FALSE(all.empty());
    // Compared inside EXPECT_TRUE, so a difference does not print megabytes of bytes.
    EXPECT_TRUE(all == read_file(dir.path() / "one.db0"));
    // Packing over the old archive, which lies in the tree, leaves it out.
    fs::copy_file(dir.path() / "all.db0", dir.path() / "src" / "all.db0");
    // Run from within the tree, so the output is also one of the files found there. Pack has to
    // recognise it and say so.
    const ProgramResult again = run_db0(dir.path() / "src", {"pack", ".", "-o", "all.db0", "--force"});
    EXPECT_EQ(again.status, 0);
    expect_contains(again.err, "db0: ./all.db0: skipped: the archive being written");
    // Brings the tree back to what it was at the start; only then can the last archive be compared
    // with the first.
    fs::remove(dir.path() / "src" / "all.db0");
    ASSERT_EQ(run_db0(dir.path(), {"pack", "src", "-o", "again.db0"}).status, 0);
    EXPECT_TRUE(all == read_file(dir.path() / "again.db0"));
}

// Files of every size the compression schedule tells apart, mixed in the
// record order: many small ones, middling ones, and a few of megabytes.
TreeContents large_and_small_tree()
{
    TreeContents t;
    // The 160 files are spread over the folders a to g, so the sizes are mixed when names are
    // sorted.
    for (size_t i = 0; i < 160; ++i) {
        const std::string folder = std::string(1, char('a' + i % 7)) + "/";
        // Four files (7, 47, 87 and 127) pass 1 MiB: number 7 has 1048576 + 63000 = 1111576 bytes.
        // Every fourth file from 0 has 40000 to 367600 bytes, and the rest stay below 3000. The
        // two rules never meet, as 7, 47, 87 and 127 are odd.
        const size_t size = i % 40 == 7 ? (1 << 20) + i * 9000 : i % 4 == 0 ? 40000 + i * 2100 : i * 37 % 3000;
        // Every third file is noise. Among the large ones that is only number 87, so large blocks
        // of both kinds occur.
        t[folder + "f" + std::to_string(i)] = i % 3 == 0 ? noise(size, uint32_t(i + 1)) : compressible(size);
    }
    return t;
}

// The archive db0 pack must write for `tree`, built apart from it: the
// records in byte order of their names, each block kept by the same rule.
std::vector<uint8_t> reference_archive(const TreeContents& tree, CompressionLevel level)
{
    // The map sorts by the names as stored, after the separators are replaced, because the order
    // can change: "a/x" comes before "aB", since 2F is below 42, but "a\x" comes after it, since
    // 5C is above.
    std::map<std::string, std::vector<uint8_t>> records;
    for (const auto& [path, contents] : tree) {
        std::string name = path;
        std::replace(name.begin(), name.end(), '/', '\\');
        records[name] = contents.value_or(std::vector<uint8_t>());
    }
    ArchiveBuilder b;
    for (const auto& [name, contents] : records)
        b.add_file(name, contents, level);
    return b.finish();
}

TEST(Pack, WritesTheSameBytesForLargeAndSmallFilesOnAnyNumberOfProcessors)
{
    ScratchDir dir;
    const TreeContents tree = large_and_small_tree();
    write_tree(dir.path() / "src", tree);
    // hardware_concurrency may return 0 when the number is not known.
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    struct Level {
        const char* name;
        CompressionLevel level;
    };
    for (const Level& l : {Level{"fast", CompressionLevel::fast}, Level{"best", CompressionLevel::best}}) {
        SCOPED_TRACE(l.name);
        // Built once for each level in this process, so every run of db0 is held to the same
        // independent bytes and not just to another run.
        const std::vector<uint8_t> expected = reference_archive(tree, l.level);
        for (const unsigned cpus : {1u, 2u, 3u, all}) {
            SCOPED_TRACE(std::to_string(cpus) + " processors");
            const std::string out = std::string(l.name) + std::to_string(cpus) + ".db0";
            // The limit is capped at what the machine has: with two processors, the run for three
            // gets two.
            const ProgramResult r = run_db0_on(std::min(cpus, all), dir.path(), {"pack", "src", "-o", out, "--level", l.name});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(read_file(dir.path() / out) == expected);
        }
    }
}

// One --progress=json object: the figures, and the name member as written.
struct ProgressObject {
    uint64_t done_bytes = 0;
    // Both totals may be written as null, which is kept apart from 0. The test requires them in
    // the last object only.
    std::optional<uint64_t> total_bytes;
    size_t records = 0;
    std::optional<size_t> total_records;
    std::string name;  // "name":... (and "name_hex":...) as written
};

// The objects on stderr, each a line of the documented form; other lines
// (warnings) are passed over.
std::vector<ProgressObject> progress_objects(const std::string& err)
{
    // Group 5 takes in the whole name member, with name_hex if present, so the escaping can be
    // compared as text. A null name may not be followed by name_hex. The expression is static so
    // it is compiled once.
    static const std::regex form(
        R"(\{"type":"progress","done_bytes":(\d+),"total_bytes":(\d+|null),"records":(\d+),"total_records":(\d+|null),)"
        R"(("name":(null|"([^"\\]|\\.)*"(,"name_hex":"[0-9a-f]*")?)),"seconds":\d+\.\d,"seconds_left":(\d+\.\d|null)\})");
    const auto number = [](const std::string& s) {
        return s == "null" ? std::nullopt : std::optional<uint64_t>(std::stoull(s));
    };
    std::vector<ProgressObject> objects;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '{')
            continue;
        std::smatch m;
        // A line that starts with "{" claims to be a progress object, so a wrong form is a failure
        // and not a warning to pass over. Skipping it also keeps stoull from getting empty groups.
        if (!std::regex_match(line, m, form)) {
            ADD_FAILURE() << "not a progress object: " << line;
            continue;
        }
        ProgressObject o;
        o.done_bytes = std::stoull(m[1]);
        o.total_bytes = number(m[2]);
        o.records = size_t(std::stoull(m[3]));
        o.total_records = number(m[4]);
        o.name = m[5];
        objects.push_back(o);
    }
    return objects;
}

// The commands run in turn on one folder, and later cases use what earlier ones wrote. For each,
// progress must start at zero, never go back and end exactly at its totals.
TEST(Pack, ProgressAsJsonForEveryCommandThatRunsLong)
{
    ScratchDir dir;
    // Written last: its name is the last object's, escaped as list --json
    // escapes it.
    const std::string odd = "zz\x1b\xff.bin";
    const std::string odd_json = R"("name":"zz\u001b\udcff.bin","name_hex":"7a7a1bff2e62696e")";
    TreeContents tree = large_and_small_tree();
    tree[odd] = compressible(5000);
    write_tree(dir.path() / "src", tree);
    // The same name with other contents, so the update replaces a record. That is why it counts
    // 7000 bytes and 1 record, while compact and --like afterwards still count tree.size().
    write_tree(dir.path() / "new", {{odd, noise(7000)}});
    // Each entry of this tree is a file, so the contents can be read without testing for a folder.
    uint64_t file_bytes = 0;
    for (const auto& [path, contents] : tree)
        file_bytes += contents->size();
    struct Case {
        std::vector<std::string> args;
        std::optional<uint64_t> total_bytes;  // nullopt: any
        size_t total_records;
    };
    // The order matters: the first case creates a.db0, which all the others read, and the update
    // changes it before compact and --like use it.
    const Case cases[] = {
        {{"pack", "src", "-o", "a.db0", "--level", "best"}, file_bytes, tree.size()},
        {{"unpack", "a.db0", "-C", "out", "-j", "2"}, file_bytes, tree.size()},
        {{"update", "a.db0", "new"}, 7000, 1},
        {{"compact", "a.db0", "-o", "c.db0"}, std::nullopt, tree.size()},
        {{"pack", "src", "-o", "l.db0", "--like", "a.db0"}, std::nullopt, tree.size()},
    };
    fs::create_directory(dir.path() / "out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = c.args;
        args.push_back("--progress=json");
        const ProgramResult r = run_db0(dir.path(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<ProgressObject> objects = progress_objects(r.err);
        // At least a first and a last object are needed, as they are checked separately below.
        ASSERT_GE(objects.size(), 2u) << r.err;
        EXPECT_EQ(objects.front().done_bytes, 0u);
        EXPECT_EQ(objects.front().records, 0u);
        const ProgressObject& last = objects.back();
        // Must stop the test on failure, because the totals are dereferenced next.
        ASSERT_TRUE(last.total_bytes && last.total_records);
        if (c.total_bytes) {
            EXPECT_EQ(*last.total_bytes, *c.total_bytes);
        }
        EXPECT_EQ(last.done_bytes, *last.total_bytes);
        EXPECT_EQ(*last.total_records, c.total_records);
        EXPECT_EQ(last.records, c.total_records);
        EXPECT_EQ(last.name, odd_json);
        for (size_t i = 1; i < objects.size(); ++i) {
            EXPECT_GE(objects[i].done_bytes, objects[i - 1].done_bytes);
            EXPECT_GE(objects[i].records, objects[i - 1].records);
        }
    }
    // Not asked for, and stderr not a terminal: nothing.
    const ProgramResult quiet = run_db0(dir.path(), {"compact", "a.db0", "-o", "q.db0", "--progress", "auto"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

struct Refusal {
    const char* name;
    // Gets the path of a folder that does not exist yet. The missing source case leaves it that
    // way.
    std::function<void(const fs::path& src)> make_tree;
    std::vector<std::string> args;  // after "pack"
    std::vector<std::string> err_contains;
};

std::vector<Refusal> refusals()
{
    // The tree is captured by value because the function is called long after refusals() has
    // returned. The inner function of `sparse` copies its sizes for the same reason.
    const auto files = [](TreeContents t) { return [t](const fs::path& src) { write_tree(src, t); }; };
    const auto sparse = [](std::vector<uint64_t> sizes) {
        return [sizes](const fs::path& src) {
            fs::create_directories(src);
            for (size_t i = 0; i < sizes.size(); ++i) {
                ScratchDir::write_file_at(src / ("big" + std::to_string(i)), {});
                // Sets the length without writing data, so files of gigabytes need hardly any disk
                // space where the file system keeps them sparse.
                fs::resize_file(src / ("big" + std::to_string(i)), sizes[i]);
            }
        };
    };
    // The limits are hit from just above: 1 << 32 is 4294967296, one byte more than a file may
    // have. The two files of 5 << 29 bytes, 2.5 GiB each, are allowed singly but come to 5 GiB
    // when stored. For "x:y/in.txt" it is the folder x:y that gets reported.
    return {
        {"every refused name is reported",
         files({{"ok.txt", bytes("fine")}, {"a\\b.txt", bytes("x")}, {"c:d.txt", bytes("y")}, {"x:y/in.txt", bytes("z")}}),
         {"src"},
         {"db0: src/a\\b.txt: refused: name holds a backslash", "db0: src/c:d.txt: refused: name holds a \":\"",
          "db0: src/x:y: refused: name holds a \":\""}},
        {"file over 4 GiB - 1", sparse({uint64_t(1) << 32}), {"src"}, {"db0: src/big0: refused: the file has 4294967296 bytes"}},
        {"archive over 4 GiB", sparse({uint64_t(5) << 29, uint64_t(5) << 29}), {"src", "--store"},
         {"db0: gamedata.db0: refused: the archive would pass 4 GiB"}},
        {"link loop",
         [](const fs::path& src) {
             fs::create_directories(src / "sub");
             // The target is relative to the link's own folder, so src/sub/up leads to src, which
             // holds it.
             fs::create_directory_symlink("..", src / "sub" / "up");
         },
         {"src", "--follow"}, {"db0: src/sub/up: refused: the link leads to a folder that holds it (a loop)"}},
        {"missing source", [](const fs::path&) {}, {"src"}, {"db0: src: opening the folder: No such file"}},
        {"archive in a missing folder", files({{"ok.txt", bytes("fine")}}), {"src", "-o", "nowhere/gamedata.db0"},
         {"db0: nowhere/gamedata.db0: creating the archive: No such file"}},
    };
}

// The names in a folder, not what they hold (a test file may be 4 GiB).
std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Runs each refusal twice: first with no archive there, when nothing new may appear beside the
// source, then over an old archive, which must keep its bytes.
TEST(Pack, RefusesBeforeWritingAndLeavesNoTrace)
{
    for (const Refusal& c : refusals()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        c.make_tree(dir.path() / "src");
        std::vector<std::string> args = {"pack"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Taken after the tree is made, so the source folder itself does not count as a trace.
        const auto before = names_in(dir.path());
        ProgramResult r = run_db0(dir.path(), args);
        EXPECT_EQ(r.status, 1);
        for (const auto& part : c.err_contains)
            expect_contains(r.err, part);
        EXPECT_EQ(names_in(dir.path()), before);  // no archive, no temporary file

        dir.write_file(ARCHIVE_NAME, bytes("the old archive"));
        r = run_db0(dir.path(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir.path() / ARCHIVE_NAME), bytes("the old archive"));
        EXPECT_TRUE(dir.outside_entries().empty());
    }
}

// Packs one tree with and without --follow. Links and a pipe are reported and passed over, but
// unlike refused names they leave the status at 0.
TEST(Pack, SkipsLinksAndSpecialFilesUnlessTold)
{
    ScratchDir dir;
    const fs::path src = dir.path() / "src";
    write_tree(src, {{"real.txt", bytes("real")}, {"sub/inner.txt", bytes("inner")}});
    fs::create_symlink("real.txt", src / "file link");
    fs::create_directory_symlink("sub", src / "folder link");
    fs::create_symlink("nowhere", src / "dangling");
    // Opening a pipe to read waits for a writer, so pack has to go by the file type or this test
    // would hang.
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);

    ProgramResult r = run_db0(dir.path(), {"pack", "src", "-o", "plain.db0"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* part : {"db0: src/file link: skipped: a symbolic link", "db0: src/folder link: skipped: a symbolic link",
                             "db0: src/pipe: skipped: a named pipe"})
        expect_contains(r.err, part);
    r = run_db0(dir.path(), {"list", "plain.db0"});
    EXPECT_NE(r.out.find("  real.txt\n"), std::string::npos);
    // Both working links have "link" in their names, so the word may not occur anywhere in the
    // listing.
    EXPECT_EQ(r.out.find("link"), std::string::npos);

    r = run_db0(dir.path(), {"pack", "src", "-o", "followed.db0", "--follow"});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_contains(r.err, "db0: src/dangling: skipped: a link that leads nowhere");
    r = run_db0(dir.path(), {"list", "followed.db0"});
    // When followed, a link is packed under its own name, so inner.txt appears twice, below
    // "folder link" and below "sub". This is no loop, because "sub" does not hold the link that
    // leads to it.
    for (const char* name : {"  file link\n", "  folder link\\inner.txt\n", "  real.txt\n", "  sub\\inner.txt\n"})
        expect_contains(r.out, name);
}

}  // namespace
}  // namespace db0
