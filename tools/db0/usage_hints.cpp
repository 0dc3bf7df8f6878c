/*
 * Builds the one-line messages for a mistyped command and for an archive and a folder given in
 * swapped places. Both public functions look at the words before they are parsed and ask the file
 * system only what kind of thing a path is. An empty string or an empty optional means that there
 * is nothing to say. Corrected command lines are put together by line_with from the user's own
 * words.
 */
#include "usage_hints.h"

#include "completion.h"
#include "platform/platform.h"
#include "select/record_selection.h"
#include "textout/diagnostics.h"

namespace db0::tool {

namespace {

enum class PathKind { missing, folder, file };

// Any failure to look up the path counts as missing, and whatever exists but is not a folder
// counts as a file.
PathKind kind_of(const std::string& path)
{
    platform::FileInfo info;
    if (platform::path_info(path, info) != 0)
        return PathKind::missing;
    return info.kind == platform::FileKind::folder ? PathKind::folder : PathKind::file;
}

// The command line `words` (after the program's name) with the words at
// `at` replaced, in order, by `with`, which are shell words already.
std::string line_with(const std::vector<std::string>& words, const std::vector<size_t>& at,
                      const std::vector<std::string>& with)
{
    std::string line = "db0";
    for (size_t i = 0; i < words.size(); ++i) {
        // k ends as the place of word i in `at`, or as at.size() when the word is kept. `with`
        // needs an entry for each one in `at`. For update gamedata gamedata.db0, `at` {1, 2} and
        // `with` {gamedata.db0, gamedata} give "db0 update gamedata.db0 gamedata".
        size_t k = 0;
        while (k < at.size() && at[k] != i)
            ++k;
        line += " " + (k < at.size() ? with[k] : shell_word(words[i]));
    }
    return line;
}

}  // namespace

std::string unknown_command(const CLI::App& tool, const std::string& word)
{
    std::vector<std::string> names;
    // The filter that accepts everything is needed because CLI11 otherwise returns only the
    // subcommands already parsed. One with an empty group is accepted as a command but not
    // suggested.
    for (const CLI::App* sub : tool.get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_name() == word)
            return {};
        if (!sub->get_group().empty())
            names.push_back(sub->get_name());
    }
    const std::string line = "unknown command '" + printable(word) + "'";
    const std::vector<std::string_view> words(names.begin(), names.end());
    // The last argument grows with the word: 1 up to five letters, 2 from six to eight, 3 from
    // nine.
    const std::vector<std::string> near = closest_words(words, word, 1, std::max<size_t>(1, word.size() / 3));
    if (!near.empty())
        return line + "; did you mean '" + near[0] + "'?";
    if (kind_of(word) != PathKind::missing)
        return line + ": the command comes first, as in 'db0 unpack " + printable(shell_word(word)) +
               "' ('db0 help' lists the commands)";
    return line + "; 'db0 help' lists the commands";
}

std::optional<Hint> argument_order_hint(const CLI::App& tool, const std::vector<std::string>& words)
{
    const CommandLine line = read_command_line(tool, words);
    const std::vector<size_t>& at = line.positionals;
    if (line.command == &tool || at.empty())
        return std::nullopt;
    const std::string name = line.command->get_name();
    const std::string& first = words[at[0]];
    const PathKind second = at.size() >= 2 ? kind_of(words[at[1]]) : PathKind::missing;
    // An archive to write need not exist yet: a name that ends as archives
    // do is one.
    const PathKind given = kind_of(first);
    // An existing file counts whatever its name, a missing path only if it ends in .db0, and an
    // existing folder never.
    const bool archive_named = given == PathKind::file || (given == PathKind::missing && first.ends_with(".db0"));
    if (name == "pack" && at.size() >= 2 && archive_named && second == PathKind::folder) {
        const std::string in_order =
            line_with(words, {at[0], at[1]}, {shell_word(words[at[1]]), "-o " + shell_word(first)});
        // An archive that is there already is changed in place, not packed
        // over (which pack refuses without --force).
        if (given == PathKind::file)
            return Hint{first, "packing",
                        "is a file, not a folder: to put the folder's files into that archive, use db0 update " +
                            shell_word(first) + " " + shell_word(words[at[1]]) +
                            "; the folder to pack comes first, the archive after -o: " + in_order};
        return Hint{first, "packing",
                    "names an archive, not a folder: the folder to pack comes first, the archive after -o: " +
                        in_order};
    }
    const char* what = name == "update"   ? "updating"
                       : name == "mount"  ? "mounting"
                       : name == "unpack" ? "unpacking"
                                          : nullptr;
    // Both paths must exist here, unlike for pack, because these commands read their archive. Only
    // the first two positionals trade places; further layers stay where they were.
    if (what != nullptr && at.size() >= 2 && kind_of(first) == PathKind::folder && second == PathKind::file)
        return Hint{first, what,
                    "is a folder, not an archive: the archive comes first: " +
                        line_with(words, {at[0], at[1]}, {shell_word(words[at[1]]), shell_word(first)})};
    return std::nullopt;
}

}  // namespace db0::tool
