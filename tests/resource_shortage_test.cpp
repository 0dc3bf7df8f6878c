// Threads that can't be started and memory that runs out, through the real
// programs: no run ends by an abort, and what it shows and leaves behind is
// the clean run's, or reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "archive/archive_format.h"
#include "archivebuild/archive_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"
#include "support/thread_refusal.h"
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
        b.add_file(folder + "\\" + file, contents, i % 3 ? Storage::lzo1x_fast : Storage::stored);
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

}  // namespace
}  // namespace db0
