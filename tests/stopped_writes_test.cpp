// Every command that writes an archive, stopped at a chosen step: a
// request to stop (SIGINT, SIGTERM, SIGHUP) at each of its writes, flushes
// and changes of length in turn, and a rename into place that fails. Each
// must leave the folder exactly as it was, the archive above all, with no
// temporary file, say so in one line, and end with status 1. The signals
// are real ones, sent by strace as the chosen system call begins (Linux;
// the test skips where strace can't trace).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/db0_test_support.h"
#include "support/game_archive.h"
#include "support/test_system.h"
#include "support/tree_snapshot.h"
#ifndef _WIN32
#include "support/syscall_faults.h"
#endif

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr const char* AS_IT_WAS = "; the archive is as it was";

// The game's archive (writable: a modder's) and its tree with a file
// edited and a 3 MiB one added, so that every command takes several
// writes.
class StoppedWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write_file(ARCHIVE_NAME, game.image);
        write_tree(dir.path() / OUTPUT_FOLDER, game.tree);
        ScratchDir::write_file_at(dir.path() / OUTPUT_FOLDER / "readme.txt", bytes("a new readme\n"));
        ScratchDir::write_file_at(dir.path() / OUTPUT_FOLDER / "music" / "new.ogg", noise(3 << 20, 9));
        // A second layer, for the update from two.
        ScratchDir::write_file_at(dir.path() / "mod" / "readme.txt", bytes("the mod's readme\n"));
        ScratchDir::write_file_at(dir.path() / "mod" / "maps" / ".wh.level1_alias.bin", {});
        contents = snapshot_tree(dir.path());
        modes = modes_below(dir.path());
    }

    // Everything as it was, modes too: nothing came, nothing went.
    void expect_unchanged()
    {
        EXPECT_TRUE(snapshot_tree(dir.path()) == contents) << "the folder changed";
        EXPECT_TRUE(modes_below(dir.path()) == modes) << "a mode changed";
        EXPECT_TRUE(dir.outside_entries().empty());
    }

    GameArchive game = game_archive();
    ScratchDir dir;
    TreeSnapshot contents;
    std::map<std::string, fs::perms> modes;
};

#ifndef _WIN32
constexpr const char* NOTHING_WRITTEN = "; nothing was written";
constexpr const char* SIGNALS[] = {"SIGINT", "SIGTERM", "SIGHUP"};
// The calls a writer makes to change a file: at each one of them in turn
// a signal arrives.
constexpr const char* WRITING_CALLS[] = {"write", "pwrite64", "copy_file_range", "fdatasync", "ftruncate"};

// db0 `args` in `dir` under strace `trace_args`.
ProgramResult run_traced(const fs::path& dir, std::vector<std::string> trace_args, const std::vector<std::string>& args,
                         std::function<void()> before_exec = {})
{
    ProgramOptions opt;
    opt.cwd = dir;
    opt.wrapped = false;
    opt.timeout_seconds = 120;
    opt.before_exec = std::move(before_exec);
    // LeakSanitizer can't work under a tracer: these runs go without it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    opt.environment = {"ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : std::string()) + "detect_leaks=0"};
    opt.args = {"-qq"};
    opt.args.insert(opt.args.end(), trace_args.begin(), trace_args.end());
    opt.args.push_back(DB0_PATH);
    opt.args.insert(opt.args.end(), args.begin(), args.end());
    return run_program("strace", opt);
}

// db0 `args`, with `signal` sent to it as its `n`th call of `call` begins
// (the call itself still runs).
ProgramResult run_signalled(const fs::path& dir, const std::vector<std::string>& args, const std::string& call,
                            unsigned n, const std::string& signal, std::function<void()> before_exec = {})
{
    return run_traced(dir,
                      {"-o", "/dev/null", "-e", "trace=" + call, "-e",
                       "inject=" + call + ":signal=" + signal + ":when=" + std::to_string(n)},
                      args, std::move(before_exec));
}

// The numbers (from 1) of the calls `call` that db0 `args` makes on files
// in `dir`, not on pipes or elsewhere (the standard streams, a sanitizer's
// own files), as strace shows them in a run without signals, written to
// `trace`.
std::vector<unsigned> calls_on_files(const fs::path& dir, const fs::path& trace, const std::vector<std::string>& args,
                                     const std::string& call)
{
    const ProgramResult r = run_traced(dir, {"-y", "-o", trace.string(), "-e", "trace=" + call}, args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> text = read_file(trace);
    std::istringstream lines(std::string(text.begin(), text.end()));
    const std::string in_dir = "<" + fs::canonical(dir).string() + "/";
    std::vector<unsigned> on_files;
    unsigned n = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(call + "(", 0) != 0)
            continue;
        ++n;
        if (const size_t fd = line.find('<'); fd != std::string::npos && line.compare(fd, in_dir.size(), in_dir) == 0)
            on_files.push_back(n);
    }
    return on_files;
}

bool strace_traces()
{
    ProgramOptions opt;
    opt.wrapped = false;
    opt.args = {"-qq", "-o", "/dev/null", "true"};
    return run_program("strace", opt).status == 0;
}

// The folder as it was: the archive's bytes back, what a run made gone.
void reset(const ScratchDir& dir, const std::vector<uint8_t>& archive)
{
    dir.write_file(ARCHIVE_NAME, archive);
    for (const char* made : {"new.db0", "out.db0", "like.db0", "gamedata.db0.bak"})
        fs::remove(dir.path() / made);
}

TEST_F(StoppedWrites, ASignalAtAnyStepLeavesEverythingAsItWas)
{
    if (!strace_traces())
        GTEST_SKIP() << "strace can't trace here";
    struct Command {
        std::vector<std::string> args;
        std::string target;  // the subject of the line
        const char* left;
        bool updated_first = false;  // runs on the archive after one update (revert)
        unsigned steps = 3;          // at which a signal stops it, at least
    };
    const Command commands[] = {
        {{"update", ARCHIVE_NAME, OUTPUT_FOLDER, "--level", "store"}, ARCHIVE_NAME, AS_IT_WAS},
        {{"update", ARCHIVE_NAME, OUTPUT_FOLDER, "mod", "--level", "store"}, ARCHIVE_NAME, AS_IT_WAS},
        {{"update", ARCHIVE_NAME, OUTPUT_FOLDER, "mod", "-o", "out.db0", "--level", "store"}, "out.db0",
         NOTHING_WRITTEN},
        {{"pack", OUTPUT_FOLDER, "-o", "new.db0", "--store"}, "new.db0", NOTHING_WRITTEN},
        {{"pack", OUTPUT_FOLDER, "-o", ARCHIVE_NAME, "--force", "--store"}, ARCHIVE_NAME, AS_IT_WAS},
        {{"compact", ARCHIVE_NAME}, ARCHIVE_NAME, AS_IT_WAS},
        {{"compact", ARCHIVE_NAME, "-o", "out.db0"}, "out.db0", NOTHING_WRITTEN},
        {{"pack", "--like", ARCHIVE_NAME, OUTPUT_FOLDER, "-o", ARCHIVE_NAME, "--force", "--store"}, ARCHIVE_NAME,
         AS_IT_WAS},
        {{"pack", "--like", ARCHIVE_NAME, OUTPUT_FOLDER, "-o", "like.db0", "--store"}, "like.db0", NOTHING_WRITTEN},
        // One write of 4 bytes, then its flush: only a signal at the write
        // comes in time.
        {{"revert", ARCHIVE_NAME}, ARCHIVE_NAME, AS_IT_WAS, true, 1},
    };
    const ScratchDir traces;
    unsigned runs = 0;
    for (const Command& c : commands) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        std::vector<uint8_t> before = game.image;
        if (c.updated_first) {
            ASSERT_EQ(run_db0(dir.path(), {"update", ARCHIVE_NAME, OUTPUT_FOLDER, "--level", "store"}).status, 0);
            before = read_file(dir.path() / ARCHIVE_NAME);
        }
        contents = snapshot_tree(dir.path());
        unsigned stopped = 0;
        for (const char* call : WRITING_CALLS) {
            const std::vector<unsigned> moments = calls_on_files(dir.path(), traces.path() / "trace", c.args, call);
            reset(dir, before);
            for (const unsigned n : moments) {
                const std::string signal = SIGNALS[runs++ % 3];
                SCOPED_TRACE(shown + "at " + call + " " + std::to_string(n) + ", " + signal);
                const ProgramResult r = run_signalled(dir.path(), c.args, call, n, signal);
                if (r.status == 0) {  // too late: the result was in place
                    reset(dir, before);
                    continue;
                }
                ++stopped;
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, "db0: " + c.target + ": stopped: interrupted by " + signal + c.left + "\n");
                expect_unchanged();
            }
        }
        EXPECT_GE(stopped, c.steps) << shown;
        reset(dir, game.image);
    }
}

// A backup is made before the first write of the archive: stopped while
// it is copied, none is left; stopped after, it stays, whole, and so does
// its line.
TEST_F(StoppedWrites, AnInterruptedUpdateLeavesAWholeBackupOrNone)
{
    if (!strace_traces())
        GTEST_SKIP() << "strace can't trace here";
    const std::vector<std::string> args = {"update", ARCHIVE_NAME, OUTPUT_FOLDER, "--level", "store", "--backup"};
    const fs::path bak = dir.path() / "gamedata.db0.bak";
    const std::string stop = std::string("db0: gamedata.db0: stopped: interrupted by SIGINT") + AS_IT_WAS + "\n";
    const ScratchDir traces;
    unsigned without = 0, with = 0;
    for (const char* call : WRITING_CALLS) {
        const std::vector<unsigned> moments = calls_on_files(dir.path(), traces.path() / "trace", args, call);
        reset(dir, game.image);
        for (const unsigned n : moments) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
            const ProgramResult r = run_signalled(dir.path(), args, call, n, "SIGINT");
            if (r.status == 0) {
                reset(dir, game.image);
                continue;
            }
            if (fs::exists(bak)) {
                ++with;
                EXPECT_EQ(r.err, "db0: gamedata.db0: backup: kept as gamedata.db0.bak\n" + stop);
                EXPECT_TRUE(read_file(bak) == game.image);
                fs::remove(bak);
            } else {
                ++without;
                EXPECT_EQ(r.err, stop);
            }
            expect_unchanged();
        }
    }
    EXPECT_GE(without, 1u);
    EXPECT_GE(with, 3u);
}

// nohup's promise: a hang-up ignored when the command starts stays ignored.
TEST_F(StoppedWrites, AnIgnoredSignalStaysIgnored)
{
    if (!strace_traces())
        GTEST_SKIP() << "strace can't trace here";
    const std::vector<std::string> args = {"update", ARCHIVE_NAME, OUTPUT_FOLDER, "--level", "store"};
    const ScratchDir traces;
    const std::vector<unsigned> moments = calls_on_files(dir.path(), traces.path() / "trace", args, "pwrite64");
    reset(dir, game.image);
    ASSERT_FALSE(moments.empty());
    const ProgramResult r =
        run_signalled(dir.path(), args, "pwrite64", moments.front(), "SIGHUP", [] { ::signal(SIGHUP, SIG_IGN); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(read_file(dir.path() / ARCHIVE_NAME) == game.image);
}
#endif

// Windows refuses a rename over a file that another process holds open
// without sharing deletion, as a running game may; on Linux the rename is
// made to fail. Either way the rename is named, and nothing changes.
TEST_F(StoppedWrites, AFailedRenameIsNamedAndLeavesTheArchiveAsItWas)
{
    const std::vector<std::string> commands[] = {
        {"compact", ARCHIVE_NAME},
        {"pack", "--like", ARCHIVE_NAME, OUTPUT_FOLDER, "-o", ARCHIVE_NAME, "--force"},
        {"pack", OUTPUT_FOLDER, "-o", ARCHIVE_NAME, "--force"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        ProgramOptions opt;
        opt.cwd = dir.path();
        opt.args = args;
#ifdef _WIN32
        const HeldOpen game_running(dir.path() / ARCHIVE_NAME);
        ASSERT_TRUE(game_running.held());
#else
        opt.before_exec = [] { fail_renames(EACCES); };
#endif
        const ProgramResult r = run_program(DB0_PATH, opt);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        expect_contains(r.err, "db0: gamedata.db0: renaming the new archive into place: ");
        expect_contains(r.err, std::string(AS_IT_WAS) + "\n");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
#ifndef _WIN32
        expect_contains(r.err, "Permission denied");
#endif
        expect_unchanged();
    }
}


}  // namespace
}  // namespace db0
