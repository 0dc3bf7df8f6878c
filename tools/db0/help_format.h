// The help texts of db0 and of each of its commands: wrapped to the
// terminal, the same metavar for the same kind of argument, defaults in
// the text, and a block of examples for each command.
//
// Metavars: ARCHIVE for an archive (read or written), SRC_DIR for a folder
// whose files go into an archive, DIR for one that receives or shows a
// tree, PATTERN, CODEPAGE, N for a number; an option's values are shown as
// they are ("fast|best") where it takes a few. Give each option that takes
// a value its metavar with ->type_name(); CLI11's type names (TEXT, UINT)
// are never shown.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <vector>

namespace db0::tool {

// The width the help is wrapped to: the terminal's, when stdout is one,
// else $COLUMNS where it is set, else 80; one column less, so that no line
// fills the last column; between 40 and 100.
size_t help_width();

// Makes the help of `tool`, and of every command added to it from now on,
// come out in this form, wrapped to `width` columns.
void use_help_format(CLI::App& tool, size_t width);

struct Example {
    const char* what;  // what it does, a sentence
    const char* line;  // the command line
};

// The examples block at the end of `app`'s help.
void set_examples(CLI::App& app, const std::vector<Example>& examples);

// The help of `app` (the tool or one of its commands) as --help prints it.
std::string help_text(const CLI::App& app);

}  // namespace db0::tool
