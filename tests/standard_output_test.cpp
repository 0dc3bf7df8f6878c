// Standard output that fails or stalls, through the real programs: a full
// device, a non-blocking pipe whose reader is slow, a closed pipe. No line
// is lost without a word, the run goes on, and only the exit status that
// the tool documents for a failure changes.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "format/archive_format.h"
#include "archivebuild/archive_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;

// Enough progress lines to overfill a pipe of one page.
std::vector<uint8_t> many_lines_archive()
{
    ArchiveBuilder b;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "folder_" + std::to_string(i % 5) + "\\file_" + std::to_string(i) + ".txt";
        b.add_file(name, test::compressible(size_t(100 + i)), i % 2 ? CompressionLevel::fast : CompressionLevel::store);
    }
    return b.finish();
}

// Standard output in the child, set up before the program starts.
void stdout_to_full_device()
{
    const int fd = ::open("/dev/full", O_WRONLY);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

// A non-blocking pipe of one page whose reader starts 200 ms late: the
// program's first large write fills it and the next ones find it full.
void stdout_to_slow_nonblocking_pipe()
{
    int p[2];
    if (::pipe(p) != 0)
        ::_exit(120);
    if (::fork() == 0) {
        ::close(p[1]);
        ::usleep(200 * 1000);
        char buf[4096];
        for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(STDOUT_FILENO, buf + done, size_t(n - done));
                if (w <= 0)
                    ::_exit(121);
                done += w;
            }
        ::_exit(0);
    }
    ::close(p[0]);
    ::fcntl(p[1], F_SETPIPE_SZ, 4096);
    ::fcntl(p[1], F_SETFL, O_NONBLOCK);
    ::dup2(p[1], STDOUT_FILENO);
    ::close(p[1]);
}

void stdout_to_closed_pipe()
{
    int p[2];
    if (::pipe(p) != 0)
        ::_exit(120);
    ::close(p[0]);
    ::dup2(p[1], STDOUT_FILENO);
    ::close(p[1]);
    std::signal(SIGPIPE, SIG_DFL);
}

struct Command {
    const char* name;
    fs::path program;
    std::vector<std::string> args;
    const char* failure_line;  // on stderr when stdout fails
    int failed_status;         // the exit status then
    const char* written;       // what it leaves in the run folder
};

const Command COMMANDS[] = {
    {"db0unpack", DB0UNPACK_PATH, {}, "db0unpack: stdout: writing the progress lines: No space left on device", 1,
     "gamedata"},
    {"db0 unpack", DB0_PATH, {"unpack", "-j", "4"}, "db0: stdout: writing the progress lines: No space left on device",
     1, "gamedata"},
    {"db0 unpack --dry-run", DB0_PATH, {"unpack", "--dry-run"},
     "db0: stdout: writing the progress lines: No space left on device", 1, nullptr},
    {"db0 list", DB0_PATH, {"list"}, "db0: stdout: writing the listing: No space left on device", 1, nullptr},
    {"db0 list --json", DB0_PATH, {"list", "--json"}, "db0: stdout: writing the listing: No space left on device", 1,
     nullptr},
    {"db0 verify", DB0_PATH, {"verify"}, "db0: stdout: writing the summary: No space left on device", 1, nullptr},
    {"db0 pack", DB0_PATH, {"pack", "src", "-o", "packed.db0"}, "db0: stdout: writing the summary: No space left on device",
     1, "packed.db0"},
};

struct Outcome {
    test::ProgramResult result;
    test::TreeSnapshot tree;  // of the run folder, archive and source excluded
};

Outcome run(const Command& c, const std::function<void()>& before_exec)
{
    test::ScratchDir dir;
    dir.write_file(ARCHIVE_NAME, many_lines_archive());
    dir.write_file("src/a.txt", test::bytes("a"));
    dir.write_file("src/b/c.txt", test::compressible(5000));
    test::ProgramOptions opt;
    opt.cwd = dir.path();
    opt.args = c.args;
    opt.before_exec = before_exec;
    Outcome r{test::run_program(c.program, opt), {}};
    for (const auto& [path, kind] : test::snapshot_tree(dir.path()))
        if (path != ARCHIVE_NAME && path.rfind("src", 0) != 0)
            r.tree[path] = kind;
    return r;
}

TEST(StandardOutput, AFailedWriteIsReportedOnceAndTheWorkGoesOn)
{
    for (const Command& c : COMMANDS) {
        SCOPED_TRACE(c.name);
        const Outcome clean = run(c, nullptr);
        ASSERT_EQ(clean.result.err, "");
        const Outcome full = run(c, stdout_to_full_device);
        EXPECT_EQ(full.result.signal, 0);
        EXPECT_EQ(full.result.status, c.failed_status);
        EXPECT_EQ(full.result.err, std::string(c.failure_line) + "\n");
        // Everything written as in the clean run.
        EXPECT_EQ(full.tree, clean.tree);
        if (c.written != nullptr) {
            EXPECT_TRUE(full.tree.count(c.written));
        }
    }
}

TEST(StandardOutput, ANonBlockingPipeThatFillsUpIsWaitedFor)
{
    for (const Command& c : COMMANDS) {
        SCOPED_TRACE(c.name);
        const Outcome clean = run(c, nullptr);
        const Outcome slow = run(c, stdout_to_slow_nonblocking_pipe);
        EXPECT_EQ(slow.result.signal, 0);
        EXPECT_EQ(slow.result.status, clean.result.status);
        EXPECT_EQ(slow.result.err, "");
        EXPECT_EQ(slow.result.out, clean.result.out);
        EXPECT_EQ(slow.tree, clean.tree);
    }
}

TEST(StandardOutput, AClosedPipeEndsTheProgramBySigpipe)
{
    for (const Command& c : COMMANDS) {
        SCOPED_TRACE(c.name);
        const Outcome closed = run(c, stdout_to_closed_pipe);
        EXPECT_EQ(closed.result.signal, SIGPIPE);
    }
}

}  // namespace
}  // namespace db0
