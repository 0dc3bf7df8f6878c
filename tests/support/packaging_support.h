// Shared by the tests of the installed tree, the Debian package and the
// shell completions: the build installed into a scratch prefix, and the
// system's tools run as they are.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace db0::test {

// Whether `name` is a program in PATH.
bool have_program(const std::string& name);

// A system tool (cmake, groff, a shell) run as it is, never under
// DB0_TEST_WRAPPER.
ProgramResult run_tool(const std::string& program, std::vector<std::string> args,
                       const std::filesystem::path& cwd = {}, std::string stdin_data = {});

// Every regular file and link below `root`, as paths relative to it.
std::set<std::string> files_below(const std::filesystem::path& root);

// The build, installed with `cmake --install` into a scratch prefix once
// for the whole test program (tests share it and don't change it).
const std::filesystem::path& installed_prefix();

// The sample archive that db0-sample writes, as `dir`/gamedata.db0.
void write_sample_archive(const std::filesystem::path& dir);

// The names that a CLI11 help lists under `heading` ("Subcommands:",
// "Options:", "Positionals:"): the first word of each entry, split at its
// commas ("-o,--output" gives "-o" and "--output").
std::vector<std::string> help_entries(const std::string& help, const std::string& heading);

// A manual page (gzip-compressed roff) rendered as plain text, on lines
// long enough that nothing is broken or hyphenated.
std::string render_man_page(const std::filesystem::path& page_gz);

}  // namespace db0::test
