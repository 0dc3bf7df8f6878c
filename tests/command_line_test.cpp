// What the programs answer to the words they are given, on every system
// (Windows under wine too): db0unpack's -h/--help and --version, which
// touch nothing, and its one line for any other argument, after which it
// unpacks as ever; db0's help, version and unknown commands; and the
// README that the Windows zip carries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archivebuild/archive_builder.h"
#include "extract/extraction.h"
#include "format/archive_format.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;

struct Words {
    const char* program;  // DB0UNPACK_PATH or DB0_PATH
    std::vector<std::string> args;
    int status;
    std::string out;  // part of stdout
    std::string err;  // part of stderr; "" for none at all
    bool unpacks;     // writes gamedata/ as a run without arguments does
};

TEST(CommandLine, ProgramsAnswerTheWordsTheyAreGiven)
{
    ArchiveBuilder b;
    b.add_file("readme.txt", test::bytes("hello"));
    b.add_file("maps\\level1.bin", test::compressible(3000), CompressionLevel::fast);
    const std::vector<uint8_t> archive = b.finish();

    const std::string arguments_line = "db0unpack: takes no arguments; unpacking ./gamedata.db0 \xe2\x80\x94 use "
                                       "`db0 unpack ARCHIVE` for another archive\n";
    const Words cases[] = {
        {DB0UNPACK_PATH, {"--help"}, 0, "Usage: db0unpack\n", "", false},
        {DB0UNPACK_PATH, {"-h"}, 0, "Exit status: 1 after a run", "", false},
        {DB0UNPACK_PATH, {"other.db0", "--help"}, 0, "Usage: db0unpack\n", "", false},
        {DB0UNPACK_PATH, {"--version"}, 0, "db0unpack " DB0_VERSION "\n", "", false},
        {DB0UNPACK_PATH, {"other.db0"}, 1, "readme.txt...OK\n", arguments_line, true},
        {DB0UNPACK_PATH, {"-C", "elsewhere"}, 1, "readme.txt...OK\n", arguments_line, true},
        {DB0_PATH, {"unpak"}, 2, "", "db0: unknown command 'unpak'; did you mean 'unpack'?\n", false},
        {DB0_PATH, {"help", "list"}, 0, "Usage: db0 list", "", false},
        {DB0_PATH, {"version"}, 0, "db0 " DB0_VERSION "\n", "", false},
        {DB0_PATH, {"-V"}, 0, "db0 " DB0_VERSION "\n", "", false},
    };
    // What db0unpack writes and prints without arguments.
    test::ScratchDir plain;
    plain.write_file(ARCHIVE_NAME, archive);
    test::ProgramOptions run;
    run.cwd = plain.path();
    const test::ProgramResult expected = test::run_program(DB0UNPACK_PATH, run);
    ASSERT_EQ(expected.status, 1) << expected.err;
    ASSERT_EQ(expected.err, "");

    for (const Words& c : cases) {
        std::string line = fs::path(c.program).filename().string();
        for (const std::string& a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        test::ScratchDir dir;
        dir.write_file(ARCHIVE_NAME, archive);
        run.cwd = dir.path();
        run.args = c.args;
        const test::ProgramResult r = test::run_program(c.program, run);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_EQ(r.err, c.err);
        if (c.unpacks) {
            EXPECT_EQ(r.out, expected.out);
            EXPECT_EQ(test::snapshot_tree(dir.path()), test::snapshot_tree(plain.path()));
        } else {
            EXPECT_FALSE(fs::exists(dir.path() / OUTPUT_FOLDER));
        }
    }
}

// Windows' Notepad of old shows a file with bare line feeds on one line:
// the zip's README has CRLF line ends, and says what a player must know.
TEST(WindowsReadme, HasCrlfLineEndsAndTheSafeWorkflow)
{
    std::ifstream in(fs::path(DB0_SOURCE_DIR) / "packaging/windows/README.txt", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    ASSERT_FALSE(readme.empty());
    for (size_t at = readme.find('\n'); at != std::string::npos; at = readme.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && readme[at - 1] == '\r') << "a bare line feed after byte " << at;
    for (const char* part : {"db0 update gamedata.db0 gamedata --backup", "db0 revert", "console programs",
                             "press a key", "exit status 1"})
        EXPECT_NE(readme.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace db0
