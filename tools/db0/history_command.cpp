// db0 history [ARCHIVE]
#include <ctime>
#include <memory>
#include <string>

#include "commands.h"
#include "help_format.h"
#include "rewrite_lines.h"

namespace db0::tool {

namespace {

// When the update that wrote a version was made, in local time.
std::string when(const VersionInfo& v)
{
    // A version with no update recorded has no time; the dash fills its column.
    if (!v.update)
        return "-";
    const std::time_t t = static_cast<std::time_t>(v.update->time);
    // localtime gives null for a time it cannot express, else a buffer that later calls may reuse,
    // so the text is formatted into a local array at once.
    const std::tm* local = std::localtime(&t);
    char text[32];
    if (local == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local) == 0)
        return "-";
    return text;
}

// Sums up what the update did; an entry without one is the archive before any update. Damage is
// added to either text, so a damaged version is still listed.
std::string changes(const VersionInfo& v)
{
    std::string s = v.update ? std::to_string(v.update->replaced) + " replaced, " + std::to_string(v.update->added) +
                                   " added, " + std::to_string(v.update->removed) + " removed"
                             : std::string("as it was before version 1");
    if (v.damaged)
        s += "; its directory is damaged";
    return s;
}

int run_history(const std::string& path)
{
    RewriteLines lines;
    const ArchiveHistory h = read_history(path, lines);
    if (!h.opened)
        return STATUS_FAILED;
    const std::string shown = printable(path);
    const char* name = shown.c_str();
    if (h.versions.empty()) {
        print("%s: no earlier versions; db0 update keeps one at every change it makes\n", name);
        return finish_output("writing the history") ? STATUS_OK : STATUS_FAILED;
    }
    // The index column is as wide as the last index: 11 versions end at 10, so 2 digits. The
    // return above for an empty list keeps size() - 1 from wrapping.
    const int width = int(std::to_string(h.versions.size() - 1).size());
    for (size_t i = 0; i < h.versions.size(); ++i) {
        const VersionInfo& v = h.versions[i];
        print("%c %*zu  %-19s  %8zu records  %s\n", i == h.current ? '*' : ' ', width, i, when(v).c_str(), v.records,
              changes(v).c_str());
    }
    print("%s: %zu versions, version %zu (*) is current", name, h.versions.size(), h.current);
    // Going back needs a version below the current one: with 3 current the hint names 2. At 0 the
    // subtraction would wrap, so the hint offers --to instead.
    if (h.current > 0)
        print("; db0 revert makes version %zu current again\n", h.current - 1);
    else
        print("; db0 revert --to N makes a later one current again\n");
    return finish_output("writing the history") ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

Command add_history_command(CLI::App& tool)
{
    // Parsing writes into this string and the action reads it later; the pointer the action holds
    // keeps it alive after this function returns.
    auto archive = std::make_shared<std::string>(ARCHIVE_NAME);
    CLI::App* app = tool.add_subcommand("history", "List the versions that db0 revert can go back to");
    app->add_option("ARCHIVE", *archive,
                    "Archive whose versions to list: one for each update in place since it was packed or compacted")
        ->capture_default_str();
    set_examples(*app, {{"See what db0 revert can go back to:", "db0 history gamedata.db0"}});
    return {app, [archive] { return run_history(*archive); }};
}

}  // namespace db0::tool
