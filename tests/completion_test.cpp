// Tab completion: what `db0 complete` offers for a command line, and what
// the installed bash, zsh and fish scripts make of it in each shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "archivebuild/archive_builder.h"
#include "support/packaging_support.h"
#include "support/test_bytes.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;

// A folder to complete in: the sample archive, a copy of it, an archive of
// names with glob bytes and a space, a file of another kind and a folder.
const fs::path& completion_folder()
{
    static const ScratchDir scratch;
    static const bool made = [] {
        const fs::path& dir = scratch.path();
        write_sample_archive(dir);
        fs::copy_file(dir / "gamedata.db0", dir / "other.db0");
        ArchiveBuilder b;
        for (const char* name : {"odd\\with space.txt", "odd\\a*b.txt", "odd\\[x].txt"})
            b.add_file(name, bytes("x"));
        ScratchDir::write_file_at(dir / "tricky.db0", b.finish());
        ArchiveBuilder j;  // cp932: 表示 is 95 5C 8E A6, ソフト 83 5C 83 74 83 67
        j.add_file("\x95\x5c\x8e\xa6\\\x83\x5c\x83\x74\x83\x67.txt", bytes("x"));
        ScratchDir::write_file_at(dir / "japanese.db0", j.finish());
        ScratchDir::write_file_at(dir / "notes.txt", bytes("not an archive"));
        fs::create_directory(dir / "sub");
        return true;
    }();
    (void)made;
    return scratch.path();
}

struct Offer {
    std::string header;               // "KIND\tPREFIX"
    std::vector<std::string> values;  // candidates without their descriptions
    std::vector<std::string> lines;   // candidates as printed
};

Offer complete(std::vector<std::string> words)
{
    words.insert(words.begin(), {"complete", "--", "db0"});
    ProgramOptions opt;
    opt.cwd = completion_folder();
    opt.args = std::move(words);
    const ProgramResult r = run_program(DB0_PATH, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "a completion must not write on the terminal";
    Offer offer;
    std::stringstream lines(r.out);
    std::getline(lines, offer.header);
    for (std::string line; std::getline(lines, line);) {
        offer.values.push_back(line.substr(0, line.find('\t')));
        offer.lines.push_back(line);
    }
    return offer;
}

std::string help_of(const std::vector<std::string>& args)
{
    ProgramOptions opt;
    opt.args = args;
    return run_program(DB0_PATH, opt).out;
}

struct CompleteCase {
    std::vector<std::string> words;  // after "db0", the word under the cursor last
    std::string header;
    std::vector<std::string> values;
};

TEST(DbComplete, OffersWhatTheWordUnderTheCursorCanBecome)
{
    const CompleteCase cases[] = {
        {{"un"}, "values\t", {"unpack"}},
        {{"--v"}, "values\t", {"--version"}},
        {{"pack", "--level", ""}, "values\t", {"fast", "best"}},
        {{"pack", "--level", "b"}, "values\t", {"best"}},
        {{"pack", "--level=b"}, "values\t--level=", {"--level=best"}},
        {{"pack", ""}, "folders\t", {}},
        {{"pack", "-o", ""}, "archives\t", {}},
        {{"pack", "--output=ga"}, "archives\t--output=", {}},
        {{"unpack", ""}, "archives\t", {}},
        {{"list", ""}, "archives\t", {}},
        {{"list", "gamedata.db0", ""}, "none\t", {}},  // nothing more to give
        {{"unpack", "-C", ""}, "folders\t", {}},
        {{"unpack", "-j", ""}, "none\t", {}},
        {{"hi"}, "values\t", {"history"}},
        {{"rev"}, "values\t", {"revert"}},
        {{"history", ""}, "archives\t", {}},
        {{"revert", ""}, "archives\t", {}},
        {{"revert", "--to", ""}, "none\t", {}},
        {{"revert", "gamedata.db0", "--"}, "values\t", {"--help", "--to", "--force"}},
        {{"bogus", ""}, "none\t", {}},
        // Patterns: the archive's record names, a folder at a time, "/" for
        // the backslash; the skipped record (data offset 0) is not offered.
        {{"unpack", "gamedata.db0", ""}, "records\t", {"data/", "readme.txt", "saves/", "sound/"}},
        {{"unpack", "gamedata.db0", "data/"}, "records\t", {"data/maps/", "data/monsters.csv"}},
        {{"unpack", "gamedata.db0", "data/maps/l"}, "records\t", {"data/maps/level1.bin", "data/maps/level2.bin"}},
        {{"unpack", "gamedata.db0", "readme.txt", "sa"}, "records\t", {"saves/"}},
        {{"unpack", "tricky.db0", "odd/"}, "records\t", {"odd/[[]x].txt", "odd/a[*]b.txt", "odd/with space.txt"}},
        // Options and their values before the archive are passed over.
        {{"unpack", "--dry-run", "-C", "sub", "gamedata.db0", "sa"}, "records\t", {"saves/"}},
        {{"unpack", "-j4", "gamedata.db0", "re"}, "records\t", {"readme.txt"}},
        {{"unpack", "--directory=sub", "gamedata.db0", "so"}, "records\t", {"sound/"}},
        {{"unpack", "missing.db0", ""}, "records\t", {}},
        {{"unpack", "notes.txt", ""}, "records\t", {}},
        // Code pages, and record names as the one given reads them.
        {{"list", "--names", ""}, "values\t", {"bytes", "cp932", "cp936", "cp949", "cp1252", "utf-8"}},
        {{"unpack", "--names", "cp9"}, "values\t", {"cp932", "cp936", "cp949"}},
        {{"unpack", "--names", "cp932", "japanese.db0", ""}, "records\t", {"表示/"}},
        {{"unpack", "--names=cp932", "japanese.db0", "表示/"}, "records\t", {"表示/ソフト.txt"}},
        // db0 cat takes the archive and patterns as unpack does.
        {{"cat", ""}, "archives\t", {}},
        {{"cat", "gamedata.db0", "data/"}, "records\t", {"data/maps/", "data/monsters.csv"}},
        {{"cat", "--force", "gamedata.db0", "re"}, "records\t", {"readme.txt"}},
    };
    for (const CompleteCase& c : cases) {
        std::string line;
        for (const std::string& w : c.words)
            line += "[" + w + "]";
        SCOPED_TRACE(line);
        const Offer offer = complete(c.words);
        EXPECT_EQ(offer.header, c.header);
        EXPECT_EQ(offer.values, c.values);
    }
}

// Read from the help, so that a subcommand or option added later is checked
// as well: completion offers exactly what the help lists, hidden ones aside.
TEST(DbComplete, OffersEverySubcommandAndOptionThatTheHelpLists)
{
    const std::string help = help_of({"--help"});
    const std::vector<std::string> subcommands = help_entries(help, "Subcommands:");
    ASSERT_FALSE(subcommands.empty());
    const Offer root = complete({""});
    EXPECT_EQ(root.values, subcommands);
    EXPECT_EQ(std::count(root.values.begin(), root.values.end(), "complete"), 0);
    // With what the help says of each.
    for (const std::string& line : root.lines)
        EXPECT_NE(help.find(line.substr(line.find('\t') + 1)), std::string::npos) << line;

    for (const std::string& sub : subcommands) {
        SCOPED_TRACE(sub);
        std::vector<std::string> expected = help_entries(help_of({sub, "--help"}), "Options:");
        std::vector<std::string> offered = complete({sub, "-"}).values;
        std::sort(expected.begin(), expected.end());
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, expected);
    }
}

// ---------------------------------------------------------------------------
// The shells, through the installed scripts

struct ShellCase {
    std::string line;
    std::set<std::string> offered;  // without a trailing "/" or an "--option=" in front
};

// What a shell's driver printed, as ShellCase::offered has it; the "<compopt>"
// lines of the bash driver go to `options`.
std::set<std::string> offered_by(const std::string& out, const std::string& line, std::vector<std::string>* options)
{
    const std::string word = line.substr(line.rfind(' ') + 1);
    const std::string option_prefix = word.find('=') == std::string::npos ? "" : word.substr(0, word.find('=') + 1);
    std::set<std::string> offered;
    std::stringstream lines(out);
    for (std::string c; std::getline(lines, c);) {
        if (c.starts_with("<compopt> ")) {
            if (options != nullptr)
                options->push_back(c.substr(10));
            continue;
        }
        c = c.substr(0, c.find('\t'));
        if (!option_prefix.empty() && c.starts_with(option_prefix))
            c = c.substr(option_prefix.size());
        if (c.size() > 1 && c.ends_with('/'))
            c.pop_back();
        offered.insert(c);
    }
    return offered;
}

// What a shell's driver printed for each of `lines`, in one run of the shell.
std::vector<std::string> run_shell_driver(const std::string& shell, const std::vector<std::string>& lines)
{
    const fs::path drivers = fs::path(DB0_SOURCE_DIR) / "tests/shells";
    ProgramOptions opt;
    opt.cwd = completion_folder();
    opt.wrapped = false;
    opt.timeout_seconds = 240;
    opt.args = {(drivers / (shell == "zsh" ? "zsh_complete.zsh" : shell + "_complete.sh")).string(),
                installed_prefix().string()};
    opt.args.insert(opt.args.end(), lines.begin(), lines.end());
    const ProgramResult r = run_program(shell == "zsh" ? "zsh" : "bash", opt);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Each line's candidates end with a line holding only \x1e.
    std::vector<std::string> outputs;
    for (size_t start = 0, end; (end = r.out.find("\x1e\n", start)) != std::string::npos; start = end + 2)
        outputs.push_back(r.out.substr(start, end - start));
    EXPECT_EQ(outputs.size(), lines.size()) << r.out << r.err;
    outputs.resize(lines.size());
    return outputs;
}

class ShellCompletion : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        const std::string& shell = GetParam();
        if (!have_program(shell))
            GTEST_SKIP() << shell << " is not installed";
        if (shell == "bash" && !fs::exists("/usr/share/bash-completion/bash_completion"))
            GTEST_SKIP() << "bash-completion is not installed";
    }
};

TEST_P(ShellCompletion, OffersSubcommandsOptionsValuesPathsAndRecordNames)
{
    const std::vector<std::string> subcommands = help_entries(help_of({"--help"}), "Subcommands:");
    const ShellCase cases[] = {
        {"db0 ", {subcommands.begin(), subcommands.end()}},
        {"db0 pack --fol", {"--follow"}},
        {"db0 pack --level ", {"fast", "best"}},
        {"db0 pack --level=", {"fast", "best"}},
        {"db0 unpack ", {"gamedata.db0", "japanese.db0", "other.db0", "tricky.db0", "sub"}},  // not notes.txt
        {"db0 pack -o o", {"other.db0"}},
        {"db0 pack --output=o", {"other.db0"}},
        {"db0 unpack --directory=s", {"sub"}},
        {"db0 pack ", {"sub"}},
        {"db0 unpack -C ", {"sub"}},
        {"db0 unpack gamedata.db0 ", {"data", "readme.txt", "saves", "sound"}},
        {"db0 unpack gamedata.db0 data/ma", {"data/maps"}},
        {"db0 unpack -j 2 gamedata.db0 data/maps/level1", {"data/maps/level1.bin"}},
        {"db0 unpack tricky.db0 odd/w", {"odd/with space.txt"}},
        // Words are passed to db0 as the shell will pass them, unquoted.
        {"db0 unpack tricky.db0 odd/with\\ s", {"odd/with space.txt"}},
        {"db0 unpack tricky.db0 'odd/with s", {"odd/with space.txt"}},
        {"db0 unpack \"tricky.db0\" odd/w", {"odd/with space.txt"}},
    };
    std::vector<std::string> lines;
    for (const ShellCase& c : cases)
        lines.push_back(c.line);
    const std::vector<std::string> outputs = run_shell_driver(GetParam(), lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(offered_by(outputs[i], lines[i], nullptr), cases[i].offered)
            << GetParam() << ": " << lines[i] << "\n" << outputs[i];
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellCompletion, ::testing::Values("bash", "zsh", "fish"),
                         [](const auto& info) { return info.param; });

// A folder of record names is completed further, so bash must not put a
// space after it; after a file name it does.
TEST(BashCompletion, PutsNoSpaceAfterAFolderOfRecordNames)
{
    if (!have_program("bash") || !fs::exists("/usr/share/bash-completion/bash_completion"))
        GTEST_SKIP() << "bash-completion is not installed";
    const struct {
        std::string line;
        bool nospace;
    } cases[] = {
        {"db0 unpack gamedata.db0 data/ma", true},
        {"db0 unpack gamedata.db0 readme", false},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases)
        lines.push_back(c.line);
    const std::vector<std::string> outputs = run_shell_driver("bash", lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::vector<std::string> options;
        offered_by(outputs[i], lines[i], &options);
        EXPECT_EQ(std::count(options.begin(), options.end(), "-o nospace"), cases[i].nospace ? 1 : 0) << outputs[i];
        EXPECT_EQ(std::count(options.begin(), options.end(), "-o filenames"), 1) << outputs[i];  // quoted as paths
    }
}

}  // namespace
}  // namespace db0
