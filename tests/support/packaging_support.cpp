/*
 * Runs outside programs through run_tool and turns what they give into values that a test can
 * compare: sets of paths, option names, plain text. A tool that fails is reported as a gtest
 * failure at once, and the helpers that return a value still return what they have. The installed
 * tree is kept by a static, so it lasts until the test program ends.
 */
#include "support/packaging_support.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace db0::test {

namespace fs = std::filesystem;

bool have_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0)
            return true;
    return false;
}

ProgramResult run_tool(const std::string& program, std::vector<std::string> args, const fs::path& cwd,
                       std::string stdin_data)
{
    ProgramOptions opt;
    opt.args = std::move(args);
    opt.cwd = cwd;
    opt.stdin_data = std::move(stdin_data);
    opt.wrapped = false;
    opt.timeout_seconds = 120;
    return run_program(program, opt);
}

std::set<std::string> files_below(const fs::path& root)
{
    std::set<std::string> files;
    // The iterator doesn't go down into links to folders. is_directory() follows a link, so only
    // the is_symlink() test gets such a link listed.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory() || e.is_symlink())
            files.insert(e.path().lexically_relative(root).string());  // links as they are
    return files;
}

const fs::path& installed_prefix()
{
    // Set up on the first call only: a failed install is reported in the test that came first, and
    // later callers get the same folder.
    static const std::unique_ptr<ScratchDir> scratch = [] {
        auto dir = std::make_unique<ScratchDir>();
        const ProgramResult r = run_tool(CMAKE_COMMAND, {"--install", DB0_BUILD_DIR, "--prefix", dir->path().string()});
        if (r.status != 0)
            ADD_FAILURE() << "cmake --install failed:\n" << r.out << r.err;
        return dir;
    }();
    return scratch->path();
}

void write_sample_archive(const fs::path& dir)
{
    const ProgramResult r = run_tool(DB0_SAMPLE_PATH, {(dir / "gamedata.db0").string()});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::vector<std::string> help_entries(const std::string& help, const std::string& heading)
{
    std::vector<std::string> names;
    std::stringstream lines(help);
    std::string line;
    // Without the heading this reads to the end, and the result is empty.
    while (std::getline(lines, line) && line != heading) {
    }
    // Entries are indented by two spaces; a description that goes on to a
    // line of its own is indented further.
    while (std::getline(lines, line) && !line.empty()) {
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ')
            continue;
        // For "  -o,--output TEXT" the space is found at 13, so 11 characters from 2 on give
        // "-o,--output". With no space, the rest of the line is taken.
        std::stringstream words(line.substr(2, line.find(' ', 2) - 2));
        for (std::string name; std::getline(words, name, ',');)
            names.push_back(name);
    }
    return names;
}

std::string render_man_page(const fs::path& page_gz)
{
    const ProgramResult roff = run_tool("gzip", {"-dc", page_gz.string()});
    EXPECT_EQ(roff.status, 0) << roff.err;
    // -P-cbou: no overstriking or escape sequences; LL: one line per paragraph.
    const ProgramResult text = run_tool("groff", {"-man", "-Tascii", "-P-cbou", "-rLL=2000n", "-rHY=0"}, {}, roff.out);
    EXPECT_EQ(text.status, 0) << text.err;
    return text.out;
}

}  // namespace db0::test
