// What db0 says about a command line that it can't take as meant, before
// parsing it: a first word that names no command, and the archive and the
// folder given the wrong way round. Each is one line that says what to
// type instead.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db0::tool {

// When `word`, the first word of a command line, names no command of
// `tool`: the line that says so, with the closest command ("unknown command
// 'unpak'; did you mean 'unpack'?"), or, for the name of a file or folder,
// that the command comes first. Empty when it names one.
std::string unknown_command(const CLI::App& tool, const std::string& word);

// When the words after the program's name give a command an archive where
// it takes a folder and a folder where it takes an archive (db0 pack
// gamedata.db0 gamedata, db0 update gamedata gamedata.db0, db0 mount DIR
// ARCHIVE, db0 unpack DIR ARCHIVE): the message, subject first, "what",
// then the reason with the command line to use ("the archive comes first:
// db0 update gamedata.db0 gamedata"); for pack over an archive that
// exists, db0 update first, which changes it in place. Nothing otherwise.
// Looks at what the paths are; changes nothing.
struct Hint {
    std::string subject;
    std::string what;
    std::string reason;
};
std::optional<Hint> argument_order_hint(const CLI::App& tool, const std::vector<std::string>& words);

}  // namespace db0::tool
