// db0 pack, run as a user runs it: round trips through db0unpack, stable
// bytes, refusals that leave no trace, and what is skipped or followed.
#include <gtest/gtest.h>

#include <sched.h>
#include <set>
#include <sys/stat.h>

#include "support/db0_test_support.h"
#include "dirdecode/directory_decoder.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;

std::string high_bytes_name()
{
    std::string s;
    for (int c = 0x80; c <= 0xFF; ++c)
        s += char(c);
    return s;
}

TreeSpec varied_tree()
{
    TreeSpec t = {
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
    for (size_t i = 1; i <= 24; ++i)
        t["small/file" + std::to_string(i)] = i % 2 ? compressible(i * 37) : noise(i * 37, uint32_t(i));
    return t;
}

// The list line's storage column for a name.
std::string storage_listed(const std::string& listing, const std::string& name)
{
    const size_t at = listing.find("  " + name + "\n");
    if (at == std::string::npos)
        return "missing";
    const size_t line = listing.rfind('\n', at);
    const size_t start = line == std::string::npos ? 0 : line + 1;
    return listing.substr(start, listing.find(' ', start) - start);
}

// Record 0 and every field the reader does not examine must be zero.
void expect_unexamined_fields_zero(const std::vector<uint8_t>& a)
{
    ASSERT_GE(a.size(), ARCHIVE_HEADER_SIZE);
    EXPECT_EQ(load_u32le(a.data()), 0u);
    const uint32_t at = load_u32le(a.data() + 4);
    ASSERT_LE(uint64_t(at) + BLOCK_HEADER_SIZE, a.size());
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(a[at + i], 0) << "directory header byte " << i;
    MemoryInput in(std::span<const uint8_t>(a).subspan(at + BLOCK_HEADER_SIZE));
    const HeapBuffer dir = decode_directory(in, load_u32le(a.data() + at + 16));
    ASSERT_GE(dir.size(), RECORD_TAIL_SIZE);
    for (size_t i = 0; i < RECORD_TAIL_SIZE; ++i)
        EXPECT_EQ(dir.data()[i], 0) << "record 0 byte " << i;
    walk_records(dir.span(), [&](const DirectoryRecord& r) {
        EXPECT_EQ(load_u32le(reinterpret_cast<const uint8_t*>(r.name.data()) + r.name.size() + 1), 0u) << r.name;
        return true;
    });
}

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
        fs::create_directory(dir.path() / "out");
        const ProgramResult packed = run_db0(dir.path(), args);
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.err, "");  // no terminal: no progress line

        const ProgramResult unpacked = run_db0unpack(dir.path() / "out");
        EXPECT_EQ(unpacked.status, 1);
        EXPECT_EQ(unpacked.err, "");
        EXPECT_EQ(snapshot_tree(dir.path() / "out" / "gamedata"), snapshot_tree(dir.path() / "src"));

        const ProgramResult verified = run_db0(dir.path(), {"verify", "out/gamedata.db0"});
        EXPECT_EQ(verified.status, 0) << verified.err;
        const ProgramResult listed = run_db0(dir.path(), {"list", "out/gamedata.db0"});
        EXPECT_EQ(storage_listed(listed.out, "maps\\north\\level 1.bin"), m.compresses ? "lzo1x" : "stored");
        EXPECT_EQ(storage_listed(listed.out, "maps\\north\\noise.bin"), "stored");
        EXPECT_EQ(storage_listed(listed.out, "empty folder\\"), "stored");
        expect_unexamined_fields_zero(read_file(dir.path() / "out" / "gamedata.db0"));
        EXPECT_TRUE(dir.outside_entries().empty());
    }
}

TEST(Pack, GivesTheSameBytesEveryTimeWhateverTheNumberOfProcessors)
{
    ScratchDir dir;
    write_tree(dir.path() / "src", varied_tree());
    ASSERT_EQ(run_db0(dir.path(), {"pack", "src", "-o", "all.db0"}).status, 0);
    ProgramOptions one_cpu;
    one_cpu.cwd = dir.path();
    one_cpu.args = {"pack", "src", "-o", "one.db0"};
    one_cpu.before_exec = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        sched_setaffinity(0, sizeof set, &set);
    };
    ASSERT_EQ(run_program(DB0_PATH, one_cpu).status, 0);
    const auto all = read_file(dir.path() / "all.db0");
    EXPECT_FALSE(all.empty());
    EXPECT_TRUE(all == read_file(dir.path() / "one.db0"));
    // Packing over the old archive, which lies in the tree, leaves it out.
    fs::copy_file(dir.path() / "all.db0", dir.path() / "src" / "all.db0");
    const ProgramResult again = run_db0(dir.path() / "src", {"pack", ".", "-o", "all.db0", "--force"});
    EXPECT_EQ(again.status, 0);
    expect_contains(again.err, "db0: ./all.db0: skipped: the archive being written");
    fs::remove(dir.path() / "src" / "all.db0");
    ASSERT_EQ(run_db0(dir.path(), {"pack", "src", "-o", "again.db0"}).status, 0);
    EXPECT_TRUE(all == read_file(dir.path() / "again.db0"));
}

struct Refusal {
    const char* name;
    std::function<void(const fs::path& src)> make_tree;
    std::vector<std::string> args;  // after "pack"
    std::vector<std::string> err_contains;
};

std::vector<Refusal> refusals()
{
    const auto files = [](TreeSpec t) { return [t](const fs::path& src) { write_tree(src, t); }; };
    const auto sparse = [](std::vector<uint64_t> sizes) {
        return [sizes](const fs::path& src) {
            fs::create_directories(src);
            for (size_t i = 0; i < sizes.size(); ++i) {
                ScratchDir::write_file_at(src / ("big" + std::to_string(i)), {});
                fs::resize_file(src / ("big" + std::to_string(i)), sizes[i]);
            }
        };
    };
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

TEST(Pack, RefusesBeforeWritingAndLeavesNoTrace)
{
    for (const Refusal& c : refusals()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        c.make_tree(dir.path() / "src");
        std::vector<std::string> args = {"pack"};
        args.insert(args.end(), c.args.begin(), c.args.end());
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

TEST(Pack, SkipsLinksAndSpecialFilesUnlessTold)
{
    ScratchDir dir;
    const fs::path src = dir.path() / "src";
    write_tree(src, {{"real.txt", bytes("real")}, {"sub/inner.txt", bytes("inner")}});
    fs::create_symlink("real.txt", src / "file link");
    fs::create_directory_symlink("sub", src / "folder link");
    fs::create_symlink("nowhere", src / "dangling");
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);

    ProgramResult r = run_db0(dir.path(), {"pack", "src", "-o", "plain.db0"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* part : {"db0: src/file link: skipped: a symbolic link", "db0: src/folder link: skipped: a symbolic link",
                             "db0: src/pipe: skipped: a named pipe"})
        expect_contains(r.err, part);
    r = run_db0(dir.path(), {"list", "plain.db0"});
    EXPECT_NE(r.out.find("  real.txt\n"), std::string::npos);
    EXPECT_EQ(r.out.find("link"), std::string::npos);

    r = run_db0(dir.path(), {"pack", "src", "-o", "followed.db0", "--follow"});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_contains(r.err, "db0: src/dangling: skipped: a link that leads nowhere");
    r = run_db0(dir.path(), {"list", "followed.db0"});
    for (const char* name : {"  file link\n", "  folder link\\inner.txt\n", "  real.txt\n", "  sub\\inner.txt\n"})
        expect_contains(r.out, name);
}

}  // namespace
}  // namespace db0
