// What `cmake --install` lays out, the manual pages in it, and the Debian
// package that CPack builds from the same rules, with the installed
// programs at work on the sample archive.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "support/packaging_support.h"
#include "support/run_program.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;

// What the package db0 holds (below /usr), and what cmake --install lays
// out beside it: libdb0 (the package libdb0-1), and what building against
// it takes (libdb0-dev).
const std::set<std::string> TOOLS = {
    "bin/db0",
    "bin/db0unpack",
    "share/man/man1/db0.1.gz",
    "share/man/man1/db0unpack.1.gz",
    "share/bash-completion/completions/db0",
    "share/zsh/vendor-completions/_db0",
    "share/fish/vendor_completions.d/db0.fish",
    "share/doc/db0/README.md",
    "share/doc/db0/COPYING",
    "share/doc/db0/changelog.gz",
    "share/doc/db0/copyright",
};
const std::string LIBDIR = DB0_LIBDIR;
const std::set<std::string> LIBRARY = {
    LIBDIR + "/libdb0.so.1",
    LIBDIR + "/libdb0.so.1.0.0",
};
const std::set<std::string> DEVELOPMENT = {
    "include/db0.h",
    LIBDIR + "/libdb0.so",
    LIBDIR + "/pkgconfig/db0.pc",
    LIBDIR + "/cmake/db0/db0Config.cmake",
    LIBDIR + "/cmake/db0/db0ConfigVersion.cmake",
    LIBDIR + "/cmake/db0/db0Targets.cmake",
    LIBDIR + "/cmake/db0/db0Targets-" + DB0_BUILD_CONFIG + ".cmake",
    "share/man/man3/libdb0.3.gz",
};
// The Python package, in `dir` (lib/python3.X/dist-packages for a prefix,
// lib/python3/dist-packages under /usr).
std::set<std::string> python_package(const std::string& dir)
{
    std::set<std::string> files;
    for (const char* f : {"__init__.py", "__init__.pyi", "_errors.py", "py.typed", DB0_PYTHON_EXTENSION})
        files.insert(dir + "/db0/" + f);
    return files;
}
const std::set<std::string> PYTHON = python_package(std::string("lib/python") + DB0_PYTHON_VERSION + "/dist-packages");

std::set<std::string> joined(std::initializer_list<const std::set<std::string>*> sets)
{
    std::set<std::string> all;
    for (const auto* s : sets)
        all.insert(s->begin(), s->end());
    return all;
}

std::string read_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ProgramResult run_in(const fs::path& program, const fs::path& cwd, std::vector<std::string> args = {})
{
    ProgramOptions opt;
    opt.cwd = cwd;
    opt.args = std::move(args);
    return run_program(program, opt);
}

// The programs in `bin` unpack, check and name their version as the build's do.
void expect_programs_work(const fs::path& bin)
{
    ScratchDir scratch;
    write_sample_archive(scratch.path());

    const ProgramResult unpacked = run_in(bin / "db0unpack", scratch.path());
    EXPECT_EQ(unpacked.status, 1) << unpacked.err;
    EXPECT_NE(unpacked.out.find("data\\maps\\level1.bin...OK\n"), std::string::npos) << unpacked.out;
    EXPECT_EQ(read_text(scratch.path() / "gamedata" / "readme.txt"), "A sample archive.\n");

    const ProgramResult verified = run_in(bin / "db0", scratch.path(), {"verify"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "gamedata.db0: OK, 6 records checked\n");

    const ProgramResult version = run_in(bin / "db0", scratch.path(), {"--version"});
    EXPECT_EQ(version.out, std::string("db0 ") + DB0_VERSION + "\n");
}

TEST(Install, LaysOutTheProgramsPagesCompletionsAndDocumentationOnly)
{
    EXPECT_EQ(files_below(installed_prefix()), joined({&TOOLS, &LIBRARY, &DEVELOPMENT, &PYTHON}));
    expect_programs_work(installed_prefix() / "bin");
}

// libdb0 as a program that uses it finds it below `prefix`: the C example
// built with pkg-config and with find_package(db0), and the Python module
// imported. `python_dir` holds the package; `env` is what the programs run
// with (where a prefix is not the system's, the library's folder).
void expect_library_works(const fs::path& prefix, const std::string& python_dir, const std::vector<std::string>& env)
{
    if (DB0_SANITIZED) {
        std::cout << "[ SKIPPED  ] a sanitized libdb0 loads into sanitized programs only\n";
        return;
    }
    ScratchDir scratch;
    write_sample_archive(scratch.path());
    const std::string example = std::string(DB0_SOURCE_DIR) + "/doc/examples/list_records.c";
    const std::string pc_path = "PKG_CONFIG_PATH=" + (prefix / LIBDIR / "pkgconfig").string();
    const auto in_env = [&](std::vector<std::string> args) {
        std::vector<std::string> all = env;
        all.insert(all.end(), args.begin(), args.end());
        return run_tool("env", all, scratch.path());
    };
    const std::string listing = "lzo1x         7669  data/monsters.csv\n";

    const ProgramResult flags = in_env({pc_path, "pkg-config", "--cflags", "--libs", "db0"});
    ASSERT_EQ(flags.status, 0) << flags.err;
    const ProgramResult cc = in_env({pc_path, "sh", "-c",
                                     "cc -std=c99 -Wall -Wextra -Wpedantic -Werror \"$0\" $(pkg-config --cflags --libs "
                                     "db0) -o with-pkg-config", example});
    ASSERT_EQ(cc.status, 0) << cc.err;
    const ProgramResult listed = in_env({"./with-pkg-config", "gamedata.db0"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find(listing), std::string::npos) << listed.out;
    const ProgramResult record = in_env({"./with-pkg-config", "gamedata.db0", "readme.txt"});
    EXPECT_EQ(record.out, "A sample archive.\n");

    if (have_program("ninja")) {
        const std::string build = (scratch.path() / "with-cmake").string();
        const ProgramResult configured = in_env({CMAKE_COMMAND, "-S", std::string(DB0_SOURCE_DIR) + "/doc/examples", "-B",
                                                 build, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix.string()});
        ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
        const ProgramResult built = in_env({CMAKE_COMMAND, "--build", build});
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        EXPECT_EQ(in_env({build + "/list_records", "gamedata.db0", "readme.txt"}).out, "A sample archive.\n");
    }

    const ProgramResult imported = in_env({"PYTHONPATH=" + (prefix / python_dir).string(), DB0_PYTHON, "-c",
                                           "import db0; print(db0.open('gamedata.db0').read('readme.txt').decode(), end='')"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "A sample archive.\n");
}

TEST(Install, GivesLibdb0ToPkgConfigFindPackageAndPython)
{
    expect_library_works(installed_prefix(), std::string("lib/python") + DB0_PYTHON_VERSION + "/dist-packages",
                         {"LD_LIBRARY_PATH=" + (installed_prefix() / LIBDIR).string()});
}

// ---------------------------------------------------------------------------
// Manual pages

struct PageCase {
    const char* page;
    std::vector<std::string> sections;
};

TEST(ManPages, RenderWithoutWarningsWithTheirSectionsAndVersion)
{
    if (!have_program("groff") || !have_program("man"))
        GTEST_SKIP() << "groff and man-db are not installed";
    const PageCase cases[] = {
        {"db0.1.gz",
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}},
        {"db0unpack.1.gz",
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}},
        {"libdb0.3.gz", {"NAME", "SYNOPSIS", "DESCRIPTION", "PYTHON", "EXAMPLES", "FILES", "SEE ALSO"}},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string section(1, std::string_view(c.page).at(std::string_view(c.page).find('.') + 1));
        const fs::path page = installed_prefix() / ("share/man/man" + section) / c.page;
        const ProgramResult roff = run_tool("gzip", {"-dc", page.string()});
        ASSERT_EQ(roff.status, 0) << roff.err;
        const ProgramResult groff = run_tool("groff", {"-man", "-ww", "-z"}, {}, roff.out);
        EXPECT_EQ(groff.status, 0);
        EXPECT_EQ(groff.err, "");
        // As lintian checks a page: man-db's own run of groff, all warnings on.
        const ProgramResult man = run_tool("man", {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page.string()});
        EXPECT_EQ(man.status, 0);
        EXPECT_EQ(man.err, "");

        const std::string text = "\n" + render_man_page(page);
        for (const std::string& section : c.sections)
            EXPECT_NE(text.find("\n" + section + "\n"), std::string::npos) << "no section " << section;
        EXPECT_NE(text.find(std::string("db0 ") + DB0_VERSION), std::string::npos) << "no version in the footer";

        // gzip -9n: no file name or time stamp in the header, so that the
        // same page gives the same bytes.
        const std::string gz = read_text(page);
        ASSERT_GE(gz.size(), 10u);
        EXPECT_EQ(gz.substr(0, 2), "\x1f\x8b");
        EXPECT_EQ(gz[3] & 0x08, 0) << "the header holds a file name";
        EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "the header holds a time";
    }
}

// The text of the subsection titled `title` in a rendered page, up to the
// next heading; empty when there is none.
std::string man_subsection(const std::string& text, const std::string& title)
{
    std::stringstream lines(text);
    std::string line, out;
    bool inside = false;
    while (std::getline(lines, line)) {
        const bool heading = (!line.empty() && line[0] != ' ') ||
                             (line.size() > 3 && line.compare(0, 3, "   ") == 0 && line[3] != ' ');
        if (heading && inside)
            break;
        if (inside)
            out += line + "\n";
        inside |= line == "   " + title || line == title;
    }
    return out;
}

// Whether `name` appears in `text` as a word of its own ("--keep", not
// "--keeps" or "x--keep").
bool mentions(const std::string& text, const std::string& name)
{
    const auto part_of_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at == 0 || !part_of_name(text[at - 1])) && (end == text.size() || !part_of_name(text[end])))
            return true;
    }
    return false;
}

// Subcommands are read from `db0 --help`, so that a new one, or a new
// option of one, fails here until doc/db0.1.scd describes it.
TEST(ManPages, DescribeEverySubcommandAndOptionThatTheHelpLists)
{
    if (!have_program("groff"))
        GTEST_SKIP() << "groff is not installed";
    const fs::path db0 = installed_prefix() / "bin/db0";
    const std::string page = render_man_page(installed_prefix() / "share/man/man1/db0.1.gz");
    const std::string synopsis = man_subsection(page, "SYNOPSIS");

    const ProgramResult help = run_in(db0, installed_prefix(), {"--help"});
    ASSERT_EQ(help.status, 0);
    const std::string options = man_subsection(page, "OPTIONS");
    for (const std::string& option : help_entries(help.out, "Options:"))
        EXPECT_TRUE(mentions(options, option)) << "db0 --help lists " << option << ", which db0(1) lacks under OPTIONS";

    const std::vector<std::string> subcommands = help_entries(help.out, "Subcommands:");
    ASSERT_FALSE(subcommands.empty()) << help.out;
    for (const std::string& sub : subcommands) {
        SCOPED_TRACE("db0 " + sub);
        EXPECT_TRUE(mentions(synopsis, sub)) << "db0(1)'s SYNOPSIS lacks db0 " << sub;
        const std::string section = man_subsection(page, "db0 " + sub);
        EXPECT_NE(section, "") << "db0(1) has no subsection \"db0 " << sub << "\" under COMMANDS";
        const ProgramResult sub_help = run_in(db0, installed_prefix(), {sub, "--help"});
        ASSERT_EQ(sub_help.status, 0);
        std::vector<std::string> names = help_entries(sub_help.out, "Options:");
        const std::vector<std::string> positionals = help_entries(sub_help.out, "Positionals:");
        names.insert(names.end(), positionals.begin(), positionals.end());
        for (const std::string& name : names)
            EXPECT_TRUE(mentions(section, name))
                << "db0 " << sub << " --help lists " << name << ", which db0(1) lacks under db0 " << sub;
    }
}

// ---------------------------------------------------------------------------
// The Debian package

// The package, built once for the test program by CPack from the build's
// own configuration into a scratch folder.
// The packages, built once for the test program by CPack from the build's
// own configuration into a scratch folder: the package `name`'s file.
fs::path debian_package(const std::string& name = "db0")
{
    static const ScratchDir scratch;
    static const std::string arch = [] {
        const ProgramResult r = run_tool(CPACK_COMMAND, {"-G", "DEB", "--config", std::string(DB0_BUILD_DIR) +
                                                         "/CPackConfig.cmake", "-B", scratch.path().string()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const ProgramResult a = run_tool("dpkg", {"--print-architecture"});
        return a.out.substr(0, a.out.find('\n'));
    }();
    const fs::path package = scratch.path() / (name + "_" + DB0_VERSION + "_" + arch + ".deb");
    EXPECT_TRUE(fs::exists(package)) << package << " not made";
    return package;
}

const char* const PACKAGES[] = {"db0", "libdb0-1", "libdb0-dev", "python3-db0"};

bool can_build_packages()
{
    return have_program("dpkg-deb") && have_program("dpkg-shlibdeps");
}

// The value of `field` in a control file's text.
std::string control_field(const std::string& control, const std::string& field)
{
    const std::string key = "\n " + field + ": ";
    const size_t at = ("\n" + control).find(key);
    if (at == std::string::npos)
        return {};
    const size_t start = at + key.size() - 1;
    return control.substr(start, control.find('\n', start) - start);
}

struct PackageCase {
    const char* name;
    const char* section;
    std::vector<std::string> depends;  // parts of its Depends field
};

TEST(DebianPackage, NamesItsVersionSectionAndWhatItDependsOn)
{
    if (!can_build_packages())
        GTEST_SKIP() << "dpkg-dev is not installed";
    const std::string exact = std::string("libdb0-1 (= ") + DB0_VERSION + ")";
    const PackageCase cases[] = {
        // Computed by dpkg-shlibdeps from what the binaries link.
        {"db0", "utils", {"libc6 (>= ", "libstdc++6 (>= ", "liblzo2-2 (>= "}},
        {"libdb0-1", "libs", {"libc6 (>= ", "libstdc++6 (>= ", "liblzo2-2 (>= "}},
        {"libdb0-dev", "libdevel", {exact}},
        {"python3-db0", "python", {exact, "python3 (>= ", "libc6 (>= "}},
    };
    for (const PackageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult info = run_tool("dpkg-deb", {"-I", debian_package(c.name).string()});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(control_field(info.out, "Package"), c.name);
        EXPECT_EQ(control_field(info.out, "Version"), DB0_VERSION);
        EXPECT_EQ(control_field(info.out, "Section"), c.section);
        const std::string depends = control_field(info.out, "Depends");
        for (const std::string& part : c.depends)
            EXPECT_NE(depends.find(part), std::string::npos) << "Depends: " << depends << " lacks " << part;
        // Debian's control files: a summary of its own, and no line of the
        // description over 80 columns (dpkg-deb -I indents each by one more).
        std::stringstream lines(info.out.substr(info.out.find(" Description: ")));
        std::string line;
        std::getline(lines, line);
        EXPECT_GT(line.size(), 20u) << "no summary";
        const std::string summary = line;
        size_t extended = 0;
        while (std::getline(lines, line) && line.starts_with("  ")) {
            EXPECT_LE(line.size(), 81u) << line;
            EXPECT_NE(" " + line.substr(2), summary.substr(summary.find(':') + 1)) << "the summary repeated";
            ++extended;
        }
        EXPECT_GE(extended, 2u) << "no extended description";
    }
}

TEST(DebianPackage, UnpackIntoAScratchRootWhoseToolsAndLibraryWork)
{
    if (!can_build_packages())
        GTEST_SKIP() << "dpkg-dev is not installed";
    ScratchDir root;
    for (const char* package : PACKAGES) {
        const ProgramResult x = run_tool("dpkg-deb", {"-x", debian_package(package).string(), root.path().string()});
        ASSERT_EQ(x.status, 0) << x.err;
    }

    // The installed tree under /usr, but for the licence's full text: the
    // copyright file points to the system's copy instead. The Python module
    // is where Debian's python3 looks, and every package has a copyright
    // file and a changelog of its own.
    std::set<std::string> expected;
    const std::set<std::string> python = python_package("lib/python3/dist-packages");
    for (const std::string& f : joined({&TOOLS, &LIBRARY, &DEVELOPMENT, &python}))
        if (f != "share/doc/db0/COPYING")
            expected.insert("usr/" + f);
    for (const char* package : {"libdb0-1", "libdb0-dev", "python3-db0"})
        for (const char* f : {"changelog.gz", "copyright"})
            expected.insert(std::string("usr/share/doc/") + package + "/" + f);
    EXPECT_EQ(files_below(root.path()), expected);
    expect_programs_work(root.path() / "usr/bin");
    expect_library_works(root.path() / "usr", "lib/python3/dist-packages",
                         {"LD_LIBRARY_PATH=" + (root.path() / "usr" / LIBDIR).string()});

    const std::string copyright = read_text(root.path() / "usr/share/doc/db0/copyright");
    EXPECT_EQ(copyright.substr(0, copyright.find('\n')),
              "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    EXPECT_NE(copyright.find("/usr/share/common-licenses/GPL-2"), std::string::npos);
    const ProgramResult changelog = run_tool("gzip", {"-dc", (root.path() / "usr/share/doc/db0/changelog.gz").string()});
    EXPECT_EQ(changelog.out.substr(0, changelog.out.find('\n')),
              std::string("db0 (") + DB0_VERSION + ") unstable; urgency=medium");
}

}  // namespace
}  // namespace db0
