// Threads that can't be started and memory that runs out, through the real
// programs: no run ends by an abort, and what it shows and leaves behind is
// the clean run's, or reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "format/archive_format.h"
#include "archivebuild/archive_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"
#include "support/syscall_faults.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;

// Folders of files, so that the runs on several threads have batches to
// share out; as an archive and as a tree to pack.
struct Fixture {
    std::vector<uint8_t> archive;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
};

Fixture folders_fixture()
{
    Fixture f;
    ArchiveBuilder b;
    for (int i = 0; i < 60; ++i) {
        const std::string folder = "folder_" + std::to_string(i % 6);
        const std::string file = "file_" + std::to_string(i) + ".txt";
        const std::vector<uint8_t> contents = test::compressible(size_t(200 + 37 * i));
        b.add_file(folder + "\\" + file, contents, i % 3 ? CompressionLevel::fast : CompressionLevel::store);
        f.files.push_back({folder + "/" + file, contents});
    }
    f.archive = b.finish();
    return f;
}

struct Outcome {
    test::ProgramResult result;
    test::TreeSnapshot tree;  // of the run folder, the inputs excluded
};

// Runs `program` in a fresh folder that holds the fixture's archive and,
// in src/, its files.
Outcome run(const fs::path& program, const std::vector<std::string>& args, const Fixture& fixture,
            const std::function<void()>& before_exec)
{
    test::ScratchDir dir;
    dir.write_file(ARCHIVE_NAME, fixture.archive);
    for (const auto& [path, contents] : fixture.files)
        dir.write_file("src/" + path, contents);
    test::ProgramOptions opt;
    opt.cwd = dir.path();
    opt.args = args;
    opt.before_exec = before_exec;
    opt.timeout_seconds = 120;
    Outcome o{test::run_program(program, opt), {}};
    for (const auto& [path, kind] : test::snapshot_tree(dir.path()))
        if (path != ARCHIVE_NAME && path.rfind("src", 0) != 0)
            o.tree[path] = kind;
    return o;
}

struct ThreadCase {
    const char* name;
    fs::path program;
    std::vector<std::string> args;
    std::string warning;  // the one line on stderr
};

TEST(ResourceShortage, WithoutThreadsTheMainThreadDoesTheWork)
{
    const Fixture fixture = folders_fixture();
    const std::string refused = "warning: no thread could be started (Resource temporarily unavailable); the work is "
                                "done on the main thread\n";
    const ThreadCase cases[] = {
        {"db0unpack", DB0UNPACK_PATH, {}, "db0unpack: gamedata.db0: " + refused},
        {"db0 unpack -j 4", DB0_PATH, {"unpack", "-j", "4"}, "db0: gamedata.db0: " + refused},
        {"db0 pack", DB0_PATH, {"pack", "src", "-o", "again.db0"}, "db0: again.db0: " + refused},
    };
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome clean = run(c.program, c.args, fixture, nullptr);
        ASSERT_EQ(clean.result.err, "");
        const Outcome refused_threads = run(c.program, c.args, fixture, [] {
            if (!test::refuse_new_threads())
                ::_exit(125);
        });
        ASSERT_NE(refused_threads.result.status, 125) << "seccomp is not available here";
        EXPECT_EQ(refused_threads.result.signal, 0);
        EXPECT_EQ(refused_threads.result.status, clean.result.status);
        EXPECT_EQ(refused_threads.result.err, c.warning);
        EXPECT_EQ(refused_threads.result.out, clean.result.out);
        // The same files, and the same archive byte for byte.
        EXPECT_EQ(refused_threads.tree, clean.tree);
    }
}

TEST(ResourceShortage, AMountWithoutThreadsEndsAndLeavesNothingMounted)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse here";
    test::ScratchDir dir;
    dir.write_file(ARCHIVE_NAME, folders_fixture().archive);
    const fs::path mountpoint = dir.path() / "mnt";
    fs::create_directory(mountpoint);
    test::ProgramOptions opt;
    opt.cwd = dir.path();
    opt.args = {"mount", ARCHIVE_NAME, mountpoint.string()};
    opt.timeout_seconds = 60;
    opt.before_exec = [] {
        if (!test::refuse_new_threads())
            ::_exit(125);
    };
    const test::ProgramResult r = test::run_program(DB0_PATH, opt);
    // Whatever happened, nothing stays mounted behind the test.
    bool mounted = false;
    std::ifstream mounts("/proc/self/mounts");
    for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);)
        mounted |= point == mountpoint.string();
    if (mounted)
        ::umount2(mountpoint.c_str(), MNT_DETACH);
    ASSERT_NE(r.status, 125) << "seccomp is not available here";
    if (r.status == 2 || r.err.find(": mounting: ") != std::string::npos)
        GTEST_SKIP() << "db0 can't mount here: " << r.err;
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": starting a thread: Resource temporarily unavailable"), std::string::npos) << r.err;
    EXPECT_FALSE(mounted);
}

// A directory of 300,000 records with empty names (each prints its line and
// writes nothing) between two files: a small archive whose directory makes
// every list that grows with the records large.
Fixture large_directory_fixture()
{
    Fixture f;
    ArchiveBuilder b;
    b.add_file("first.txt", test::bytes("first"));
    const uint32_t at = b.records().back().data_offset;
    for (int i = 0; i < 300000; ++i)
        b.add_record({"", at, 0, 0});
    b.add_file("last\\last.txt", test::compressible(3000), CompressionLevel::fast);
    f.archive = b.finish();
    for (int i = 0; i < 200; ++i)
        f.files.push_back({"folder_" + std::to_string(i % 7) + "/file_" + std::to_string(i), test::compressible(size_t(i * 97))});
    return f;
}

std::vector<std::string> lines_of(const std::string& s)
{
    std::vector<std::string> v;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        v.push_back(s.substr(start, nl - start));
    return v;
}

// Address-space limits work only where nothing reserves address space of
// its own: not under a sanitizer's shadow memory, nor under valgrind.
bool address_space_can_be_limited()
{
    return !test::sanitized_build() && !test::program_wrapped();
}

struct MemoryCase {
    const char* name;
    fs::path program;
    std::vector<std::string> args;
    bool db0unpack;  // exit status 1 whatever happened, else 0 unless a problem was reported
    bool extracts;   // prints progress lines and writes a tree, else a listing or a summary
};

TEST(ResourceShortage, RunningOutOfMemoryIsReportedNeverAnAbort)
{
    if (!address_space_can_be_limited())
        GTEST_SKIP() << "address space can't be limited under a sanitizer or a wrapper";
    const Fixture fixture = large_directory_fixture();
    Fixture empty;
    empty.archive = ArchiveBuilder().finish();
    const MemoryCase cases[] = {
        {"db0unpack", DB0UNPACK_PATH, {}, true, true},
        {"db0 unpack -j 4", DB0_PATH, {"unpack", "-j", "4"}, false, true},
        {"db0 unpack --dry-run", DB0_PATH, {"unpack", "--dry-run"}, false, true},
        {"db0 list", DB0_PATH, {"list"}, false, false},
        {"db0 list --json", DB0_PATH, {"list", "--json"}, false, false},
        {"db0 verify", DB0_PATH, {"verify"}, false, false},
        {"db0 pack", DB0_PATH, {"pack", "src", "-o", "packed.db0"}, false, false},
        {"db0 update", DB0_PATH, {"update", ARCHIVE_NAME, "src"}, false, false},
        {"db0 compact", DB0_PATH, {"compact", ARCHIVE_NAME}, false, false},
    };
    // From below what the directory needs to above what the whole run
    // needs with every thread: each limit makes some other allocation the
    // first to fail.
    const rlim_t limits_mb[] = {8, 12, 16, 20, 24, 32, 48, 64, 96};
    for (const MemoryCase& c : cases) {
        const Outcome clean = run(c.program, c.args, fixture, nullptr);
        // (db0 update warns that the folder's files are all new.)
        for (const std::string& line : lines_of(clean.result.err))
            ASSERT_NE(line.find(": warning: "), std::string::npos) << c.name << ": " << line;
        for (const rlim_t mb : limits_mb) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(mb) + " MiB");
            const auto limited = [mb] {
                const rlimit limit{mb << 20, mb << 20};
                ::setrlimit(RLIMIT_AS, &limit);
            };
            // Below what the program needs to start at all (the loader, the
            // libraries' own set-up before main), no code of its own runs:
            // such a limit is passed over.
            if (const Outcome bare = run(c.program, c.args, empty, limited);
                bare.result.signal != 0 || bare.result.status == 127)
                continue;
            const Outcome o = run(c.program, c.args, fixture, limited);
            ASSERT_EQ(o.result.signal, 0) << o.result.err;
            ASSERT_FALSE(o.result.timed_out);
            // Every line on stderr is the tool's own.
            std::vector<std::string> problems;
            for (const std::string& line : lines_of(o.result.err)) {
                EXPECT_EQ(line.rfind(c.db0unpack ? "db0unpack: " : "db0: ", 0), 0u) << line;
                if (line.find(": warning: ") == std::string::npos)
                    problems.push_back(line);
            }
            EXPECT_EQ(o.result.status, c.db0unpack ? 1 : problems.empty() ? 0 : 1);
            if (problems.empty()) {
                EXPECT_EQ(o.result.out, clean.result.out);
                EXPECT_EQ(o.tree, clean.tree);
                continue;
            }
            if (!c.extracts) {
                // Nothing half-made is left: no partial archive, no
                // temporary file.
                for (const auto& [path, kind] : o.tree)
                    EXPECT_EQ(clean.tree.count(path) ? clean.tree.at(path) : "missing", kind) << path;
                continue;
            }
            // Cut short, the lines are the first ones of the clean run (db0
            // unpack's: those of them whose records did not fail), and a
            // file that is not as in the clean run is not there at all or
            // its record is named (or the run as a whole is).
            if (c.db0unpack) {
                EXPECT_EQ(o.result.out, clean.result.out.substr(0, o.result.out.size()));
            } else {
                const std::vector<std::string> all = lines_of(clean.result.out);
                auto next = all.begin();
                for (const std::string& line : lines_of(o.result.out)) {
                    next = std::find(next, all.end(), line);
                    ASSERT_NE(next, all.end()) << line << ": not a line of the clean run, or out of order";
                    ++next;
                }
            }
            for (const auto& [path, kind] : clean.tree) {
                const auto it = o.tree.find(path);
                if (it == o.tree.end() || it->second == kind || kind == test::folder())
                    continue;
                const std::string name = path.substr(path.find('/') + 1);
                bool named = false;
                for (const std::string& p : problems)
                    named |= p.find(name) != std::string::npos || p.find(ARCHIVE_NAME) != std::string::npos;
                EXPECT_TRUE(named) << path << " differs, unreported";
            }
        }
    }
}

}  // namespace
}  // namespace db0
