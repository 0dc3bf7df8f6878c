// Failures while writing, made on purpose: each is reported on stderr
// naming its record, ends only that record, leaves nothing of it in the
// tree, and leaves every other record extracted intact; the exit status is
// still that of a run. (Tests run as
// root, so permission bits would not stop a write; these means do.)
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "format/archive_format.h"
#include "extract/extraction.h"
#include "archivebuild/archive_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/syscall_faults.h"
#include "support/test_bytes.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using test::file;
using test::folder;
using test::TreeSnapshot;
using Bytes = std::vector<uint8_t>;

using test::bytes;

std::string table(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "row " + std::to_string(i % 37) + ";\n";
    s.resize(n);
    return s;
}

constexpr rlim_t FILE_SIZE_LIMIT = 4096;

struct Case {
    const char* name;
    std::function<Bytes()> archive;
    std::function<void(const fs::path&)> setup;  // before the run
    std::function<void()> before_exec;           // in the child
    std::vector<std::string> err_lines;          // stderr, line by line
    TreeSnapshot tree;                           // the run folder afterwards, archive excluded
};

// Two good records around the one that fails.
Bytes around(const std::function<void(ArchiveBuilder&)>& middle)
{
    ArchiveBuilder b;
    b.add_file("first.txt", bytes("first"));
    middle(b);
    b.add_file("last\\last.txt", bytes("last"));
    return b.finish();
}

std::vector<Case> cases()
{
    const std::string big = table(10000);
    return {
        {"file size limit",
         [big] {
             return around([big](ArchiveBuilder& b) {
                 b.add_file("big.txt", bytes(big));
                 b.add_file("big_packed.txt", bytes(big), CompressionLevel::fast);
                 // Not in the archive at all: extending it to its size fails.
                 b.add_record({"big_hole.bin", 0x7FFFFFF0, 100000, 100000});
             });
         },
         {},
         [] {
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit limit{FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
             setrlimit(RLIMIT_FSIZE, &limit);
         },
         {"db0unpack: big.txt: writing the file: File too large",
          "db0unpack: big_packed.txt: writing the file: File too large",
          "db0unpack: big_hole.bin: reading stored bytes: the archive ends after 0 bytes of 100000; the rest is zeros",
          "db0unpack: big_hole.bin: writing the file: File too large"},
         // The files that could not be written whole are not left behind.
         {{"gamedata", folder()},
          {"gamedata/first.txt", file("first")},
          {"gamedata/last", folder()},
          {"gamedata/last/last.txt", file("last")}}},
        {"output name taken by a folder",
         [] { return around([](ArchiveBuilder& b) { b.add_file("taken.txt", bytes("lost")); }); },
         [](const fs::path& run) { test::ScratchDir::write_file_at(run / "gamedata/taken.txt/mine", bytes("mine")); },
         {},
         {"db0unpack: taken.txt: creating the file: Is a directory"},
         {{"gamedata", folder()},
          {"gamedata/first.txt", file("first")},
          {"gamedata/taken.txt", folder()},
          {"gamedata/taken.txt/mine", file("mine")},
          {"gamedata/last", folder()},
          {"gamedata/last/last.txt", file("last")}}},
        {"gamedata is a plain file",
         [] { return around([](ArchiveBuilder& b) { b.add_file("middle.txt", bytes("middle")); }); },
         [](const fs::path& run) { test::ScratchDir::write_file_at(run / "gamedata", bytes("the user's file")); },
         {},
         {"db0unpack: first.txt: creating folder gamedata: Not a directory",
          "db0unpack: middle.txt: creating folder gamedata: Not a directory",
          "db0unpack: last\\last.txt: creating folder gamedata: Not a directory"},
         {{"gamedata", file("the user's file")}}},
    };
}

std::vector<std::string> lines(const std::string& s)
{
    std::vector<std::string> v;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        v.push_back(s.substr(start, nl - start));
    if (start < s.size())
        v.push_back(s.substr(start));
    return v;
}

TEST(FaultInjection, AWriteFailureEndsOnlyItsRecord)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        dir.write_file(ARCHIVE_NAME, c.archive());
        if (c.setup)
            c.setup(dir.path());
        test::ProgramOptions opt;
        opt.cwd = dir.path();
        opt.before_exec = c.before_exec;
        const auto r = test::run_program(DB0UNPACK_PATH, opt);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        // Every record's progress line: the run went on after each failure.
        EXPECT_EQ(lines(r.out).back(), "last\\last.txt...OK");
        EXPECT_EQ(lines(r.err), c.err_lines);
        TreeSnapshot tree = test::snapshot_tree(dir.path());
        tree.erase(ARCHIVE_NAME);
        EXPECT_EQ(tree, c.tree);
        EXPECT_EQ(dir.outside_entries(), std::vector<std::string>{});
    }
}

// A directory whose coded stream is longer than one read of it, with files
// at its start and its end, and in between records that are not extracted.
Bytes long_directory()
{
    ArchiveBuilder b;
    b.add_file("early.txt", bytes("early"));
    uint32_t seed = 7;
    for (int i = 0; i < 6000; ++i) {
        std::string name = "unused\\";
        for (int k = 0; k < 24; ++k) {
            seed = seed * 1103515245u + 12345u;
            name += char('a' + (seed >> 24) % 26);
        }
        b.add_record({name, 0, 1, 1});
    }
    b.add_file("late.txt", bytes("late"));
    return b.finish();
}

TEST(FaultInjection, AReadErrorInTheHeadersOrTheDirectoryExtractsNothing)
{
    // The decoder would go on with zeros in place of the bytes not read,
    // and records decoded from them would write files the archive does not
    // hold.
    if (test::program_wrapped())
        GTEST_SKIP() << "a wrapper's own reads (valgrind's of the program) would fail too";
    const Bytes archive = long_directory();
    const uint64_t block_at = load_u32le(archive.data() + 4);
    const uint64_t stream_at = block_at + BLOCK_HEADER_SIZE;
    ASSERT_GT(archive.size() - stream_at, 65536u) << "the stream must take more than one read";
    struct ReadCase {
        const char* name;
        uint64_t offset;
        const char* err;
    };
    const ReadCase cases[] = {
        {"archive header", 0, "gamedata.db0: reading the archive header: Input/output error"},
        {"directory header", block_at, "gamedata.db0: reading the directory header: Input/output error"},
        {"first read of the directory", stream_at, "gamedata.db0: reading the directory: Input/output error"},
        {"a later read of the directory", stream_at + 65536, "gamedata.db0: reading the directory: Input/output error"},
    };
    const struct {
        const char* program;
        std::vector<std::string> args;
        int status;
    } tools[] = {{DB0UNPACK_PATH, {}, 1}, {DB0_PATH, {"unpack", "-j", "4"}, 1}};
    for (const auto& tool : tools) {
        for (const ReadCase& c : cases) {
            SCOPED_TRACE(std::string(tool.program) + ": " + c.name);
            test::ScratchDir dir;
            dir.write_file(ARCHIVE_NAME, archive);
            test::ProgramOptions opt;
            opt.cwd = dir.path();
            opt.args = tool.args;
            const uint64_t offset = c.offset;
            opt.before_exec = [offset] {
                if (!test::fail_reads_at(offset, EIO))
                    ::_exit(125);
            };
            const auto r = test::run_program(tool.program, opt);
            ASSERT_NE(r.status, 125) << "seccomp is not available here";
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, tool.status);
            EXPECT_EQ(r.out, "");
            const std::string program = fs::path(tool.program).filename() == "db0" ? "db0: " : "db0unpack: ";
            EXPECT_EQ(lines(r.err), std::vector<std::string>{program + c.err});
            EXPECT_FALSE(fs::exists(dir.path() / OUTPUT_FOLDER));
        }
    }
}

}  // namespace
}  // namespace db0
