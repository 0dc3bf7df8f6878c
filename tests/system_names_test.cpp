// Names that Windows gives a meaning of its own, through db0unpack. On
// Windows a device name or a name with a trailing dot or space would make
// a file that other programs can't reach, or two names one file: such a
// record is refused like "..", with no progress line and nothing written.
// A character that Windows does not allow in names is not refused: the
// file can't be created, and that failure is reported like any other. On
// Linux every one of these names is an ordinary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "extract/extraction.h"
#include "archivebuild/archive_builder.h"
#include "platform/platform.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_system.h"
#include "support/test_bytes.h"
#include "support/tree_snapshot.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using test::bytes;

enum class OnWindows {
    written,  // as on Linux
    refused,  // like "..": no line, nothing created
    fails,    // the line, then "creating the file" fails
};

struct NameCase {
    std::string name;
    OnWindows windows;
};

std::vector<NameCase> name_cases()
{
    std::vector<NameCase> cases;
    for (const char* device : {"CON", "prn", "Aux", "NUL", "COM1", "com9", "LPT1", "lpt9", "CONIN$", "conout$"})
        cases.push_back({device, OnWindows::refused});
    for (const char* with_extension : {"nul.txt", "CON.tar.gz", "aux .dat", "com3.x"})
        cases.push_back({with_extension, OnWindows::refused});
    // A device name as a folder refuses the whole record.
    cases.push_back({"con\\inside.txt", OnWindows::refused});
    for (const char* trailing : {"dot.", "space ", "folder.\\x.txt", "dots.."})
        cases.push_back({trailing, OnWindows::refused});
    // Names that only look like devices.
    for (const char* plain : {"CONSOLE", "COM0", "COM10", "LPT", "nul_", "xNUL", "con-fig.txt", ".nul"})
        cases.push_back({plain, OnWindows::written});
    for (const char* bad : {"a<b", "a>b", "q\"uote", "pi|pe", "what?", "star*", "tab\tname", "bell\x07"})
        cases.push_back({bad, OnWindows::fails});
    return cases;
}

TEST(SystemNames, DevicesAndTrailingDotsAreRefusedOnWindowsOnly)
{
    for (const NameCase& c : name_cases()) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        ArchiveBuilder b;
        b.add_file(c.name, bytes("hostile"));
        b.add_file("after.txt", bytes("after"));
        dir.write_file(ARCHIVE_NAME, b.finish());
        test::ProgramOptions opt;
        opt.cwd = dir.path();
        const test::ProgramResult r = test::run_program(DB0UNPACK_PATH, opt);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);

        const OnWindows outcome = platform::WINDOWS ? c.windows : OnWindows::written;
        const std::string line = c.name + "...OK\n";
        EXPECT_EQ(r.out, (outcome == OnWindows::refused ? "" : line) + "after.txt...OK\n");
        test::TreeSnapshot tree = test::snapshot_tree(dir.path() / OUTPUT_FOLDER);
        EXPECT_EQ(tree["after.txt"], test::file("after"));
        tree.erase("after.txt");
        switch (outcome) {
        case OnWindows::written: {
            EXPECT_EQ(r.err, "");
            const size_t sep = c.name.find('\\');
            if (sep == std::string::npos)
                EXPECT_EQ(tree, (test::TreeSnapshot{{c.name, test::file("hostile")}}));
            else
                EXPECT_EQ(tree, (test::TreeSnapshot{{c.name.substr(0, sep), test::folder()},
                                                    {c.name.substr(0, sep) + "/" + c.name.substr(sep + 1),
                                                     test::file("hostile")}}));
            break;
        }
        case OnWindows::refused:
            EXPECT_NE(r.err.find(": refused: name has a component that Windows takes for a device"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(tree, test::TreeSnapshot{});
            break;
        case OnWindows::fails:
            EXPECT_NE(r.err.find(": creating the file: "), std::string::npos) << r.err;
            EXPECT_EQ(tree, test::TreeSnapshot{});
            break;
        }
        EXPECT_TRUE(dir.outside_entries().empty());
    }
}

// Paths past the 260 characters that plain Windows paths stop at: every
// call takes an absolute "\\?\" path, so the length does not matter.
TEST(SystemNames, PathsLongerThanTheOldLimit)
{
    test::ScratchDir dir;
    const std::string folder(200, 'f');
    const std::string name = folder + "\\" + folder + "\\" + std::string(150, 'n') + ".txt";
    ArchiveBuilder b;
    b.add_file(name, bytes("deep"));
    dir.write_file(ARCHIVE_NAME, b.finish());
    test::ProgramOptions opt;
    opt.cwd = dir.path();
    const test::ProgramResult r = test::run_program(DB0UNPACK_PATH, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, name + "...OK\n");
    const fs::path file = dir.path() / OUTPUT_FOLDER / folder / folder / (std::string(150, 'n') + ".txt");
    EXPECT_EQ(test::read_long_path_file(file), bytes("deep"));
}

}  // namespace
}  // namespace db0
