// Every command that writes an archive, stopped at a chosen step: an
// interruption (SIGINT, SIGTERM, SIGHUP; on Windows the console's control
// events) at each of its steps in turn, and a rename into place that
// fails. Each must leave the folder exactly as it was, the archive above
// all, with no temporary file, say so in one line, and end with status 1.
// The interruptions come from db0's test-only hook (DB0_TEST_INTERRUPT),
// which makes the request at the Nth check, as another process would.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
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

// A request, as the hook takes it and as db0 names it.
struct Request {
    const char* hook;
    const char* shown;
};
#ifdef _WIN32
constexpr Request REQUESTS[] = {
    {"SIGINT", "Ctrl+C"}, {"SIGTERM", "shutdown"}, {"SIGHUP", "the console closing"}};
#else
constexpr Request REQUESTS[] = {{"SIGINT", "SIGINT"}, {"SIGTERM", "SIGTERM"}, {"SIGHUP", "SIGHUP"}};
#endif

constexpr const char* AS_IT_WAS = "; the archive is as it was";
constexpr const char* NOTHING_WRITTEN = "; nothing was written";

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
        contents = snapshot_tree(dir.path());
        modes = modes_below(dir.path());
    }

    ProgramResult run(std::vector<std::string> args, const std::string& interrupt)
    {
        ProgramOptions opt;
        opt.cwd = dir.path();
        opt.args = std::move(args);
        opt.timeout_seconds = 120;
        if (!interrupt.empty())
            opt.environment = {"DB0_TEST_INTERRUPT=" + interrupt};
        return run_program(DB0_PATH, opt);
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

TEST_F(StoppedWrites, AnInterruptionAtAnyStepLeavesEverythingAsItWas)
{
    struct Command {
        std::vector<std::string> args;
        std::string target;  // the subject of the line
        const char* left;
    };
    const Command commands[] = {
        {{"update", ARCHIVE_NAME, OUTPUT_FOLDER, "--level", "store"}, ARCHIVE_NAME, AS_IT_WAS},
        {{"pack", OUTPUT_FOLDER, "-o", "new.db0", "--store"}, "new.db0", NOTHING_WRITTEN},
        {{"pack", OUTPUT_FOLDER, "-o", ARCHIVE_NAME, "--force", "--store"}, ARCHIVE_NAME, AS_IT_WAS},
        {{"compact", ARCHIVE_NAME}, ARCHIVE_NAME, AS_IT_WAS},
        {{"compact", ARCHIVE_NAME, "-o", "out.db0"}, "out.db0", NOTHING_WRITTEN},
        {{"pack", "--like", ARCHIVE_NAME, OUTPUT_FOLDER, "-o", ARCHIVE_NAME, "--force", "--store"}, ARCHIVE_NAME,
         AS_IT_WAS},
        {{"pack", "--like", ARCHIVE_NAME, OUTPUT_FOLDER, "-o", "like.db0", "--store"}, "like.db0", NOTHING_WRITTEN},
    };
    for (const Command& c : commands) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        unsigned stopped = 0;
        for (unsigned n = 1;; ++n) {
            const Request& request = REQUESTS[n % 3];
            const std::string interrupt = std::string(request.hook) + ":" + std::to_string(n);
            SCOPED_TRACE(shown + interrupt);
            const ProgramResult r = run(c.args, interrupt);
            if (r.status == 0) {  // past the last step: the request never came
                EXPECT_FALSE(snapshot_tree(dir.path()) == contents) << "it wrote nothing";
                break;
            }
            ++stopped;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "db0: " + c.target + ": stopped: interrupted by " + request.shown + c.left + "\n");
            expect_unchanged();
            ASSERT_LT(n, 100u);
        }
        EXPECT_GE(stopped, 3u) << shown;
        // The next command starts from the same folder.
        dir.write_file(ARCHIVE_NAME, game.image);
        for (const char* made : {"new.db0", "out.db0", "like.db0"})
            fs::remove(dir.path() / made);
        ASSERT_TRUE(snapshot_tree(dir.path()) == contents);
    }
}

// A backup is made before the first write of the archive: stopped while
// it is copied, none is left; stopped after, it stays, whole, and so does
// its line.
TEST_F(StoppedWrites, AnInterruptedUpdateLeavesAWholeBackupOrNone)
{
    unsigned without = 0, with = 0;
    for (unsigned n = 1;; ++n) {
        const std::string interrupt = "SIGINT:" + std::to_string(n);
        SCOPED_TRACE(interrupt);
        const ProgramResult r = run({"update", ARCHIVE_NAME, OUTPUT_FOLDER, "--level", "store", "--backup"}, interrupt);
        const fs::path bak = dir.path() / "gamedata.db0.bak";
        if (r.status == 0)
            break;
        const std::string stop = std::string("db0: gamedata.db0: stopped: interrupted by ") + REQUESTS[0].shown +
                                 AS_IT_WAS + "\n";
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
        ASSERT_LT(n, 100u);
    }
    EXPECT_GE(without, 1u);
    EXPECT_GE(with, 3u);
}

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

#ifndef _WIN32
// nohup's promise: a hang-up ignored when the command starts stays ignored.
TEST_F(StoppedWrites, AnIgnoredSignalStaysIgnored)
{
    ProgramOptions opt;
    opt.cwd = dir.path();
    opt.args = {"update", ARCHIVE_NAME, OUTPUT_FOLDER, "--level", "store"};
    opt.environment = {"DB0_TEST_INTERRUPT=SIGHUP:2"};
    opt.before_exec = [] { ::signal(SIGHUP, SIG_IGN); };
    const ProgramResult r = run_program(DB0_PATH, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(read_file(dir.path() / ARCHIVE_NAME) == game.image);
}
#endif

}  // namespace
}  // namespace db0
