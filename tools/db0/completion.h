// Tab completion of a db0 command line, worked out from the tool's own
// command-line definition: subcommands, options, the values an option
// accepts and what kind of path a value is all come from the CLI11 objects,
// so a new subcommand or option completes without a change to the shells'
// scripts.
//
// What kind of value an option or positional takes is read from its type
// name (set with ->type_name(), e.g. "ARCHIVE", "DIR"), or, for a positional
// of plain type, from its own name: one holding ARCHIVE completes archive
// files (*.db0), one ending in DIR or holding FOLDER folders, PATTERN the
// record names of the archive given before it, a numeric type nothing, a
// set of values (CLI::IsMember) those values; any other value completes
// file names. The metavar N is a number.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace db0::tool {

enum class CompletionKind {
    none,      // nothing to offer (a number, or an unknown option)
    values,    // the candidates below
    archives,  // archive files, and folders to reach them
    folders,
    files,
    records,   // record names of `archive`, completed as patterns
};

struct Candidate {
    std::string value;
    std::string description;  // may be empty
};

struct Completion {
    CompletionKind kind = CompletionKind::none;
    // The part of the word under the cursor that is not the value, as in
    // "--output=" of "--output=game"; kept in front of every value.
    std::string prefix;
    // What is typed of the value itself.
    std::string typed;
    std::vector<Candidate> candidates;  // for `values`, filtered by `typed`
    std::string archive;                // for `records`
    std::string names;                  // for `records`: the --names given, if any
};

// `words` is the command line up to the cursor: the program's name first,
// the word under the cursor last (empty when the cursor follows a space).
// Subcommands hidden from the help (group "") are not offered.
Completion complete_words(const CLI::App& tool, const std::vector<std::string>& words);

const char* kind_name(CompletionKind kind);

// A whole command line read as the completion reads it, for the checks
// that run before it is parsed: the command it names (`tool` itself when
// none), and which of `words` (after the program's name) are given to its
// positionals, in order, options and their values passed over.
struct CommandLine {
    const CLI::App* command = nullptr;
    std::vector<size_t> positionals;  // indexes into the words
};
CommandLine read_command_line(const CLI::App& tool, const std::vector<std::string>& words);

}  // namespace db0::tool
