// db0 diff A B [--json] [--quiet] [--layer LAYER [--force]] [--names CODEPAGE]
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "help_format.h"
#include "inspect/archive_inspection.h"
#include "names_option.h"
#include "platform/platform.h"
#include "rewrite_lines.h"
#include "textout/diagnostics.h"

namespace db0::tool {

namespace {

// diff(1)'s statuses: the same, different, trouble.
constexpr int SAME = 0;
constexpr int DIFFERENT = 1;
constexpr int TROUBLE = 2;

// What the command line fills in; add_diff_command() binds the options to these fields.
struct DiffArgs {
    DiffOptions options;
    bool json = false;
    bool quiet = false;
    // Kept as text until run_diff() turns it into a Codepage.
    std::string names = "bytes";
};

std::string number(uint64_t n)
{
    return std::to_string(n);
}

// Writes one difference as a JSON object or a line of text. An entry on one side only has the size
// of that side; the other kinds use both sizes, and a folder has none.
void print_entry(const DiffEntry& e, bool json)
{
    // The separator at the end marks a folder in both forms.
    const std::string path = e.path + (e.folder ? std::string(1, NAME_SEPARATOR) : std::string());
    if (json) {
        std::string line = std::string("{\"type\":\"") + diff_kind_name(e.kind) + "\",\"path\":" + json_string(path);
        if (e.folder)
            line += ",\"folder\":true";
        else if (e.kind == DiffKind::added)
            line += ",\"size\":" + number(e.size_b);
        else if (e.kind == DiffKind::removed)
            line += ",\"size\":" + number(e.size_a);
        else
            line += ",\"size_a\":" + number(e.size_a) + ",\"size_b\":" + number(e.size_b);
        out().write(line + "}\n");
        return;
    }
    std::string what;
    if (e.folder)
        what = "a folder";
    else if (e.kind == DiffKind::added)
        what = bytes_count(e.size_b);
    else if (e.kind == DiffKind::removed)
        what = bytes_count(e.size_a);
    else if (e.kind == DiffKind::changed)
        what = bytes_count(e.size_a) + ", now " + number(e.size_b);
    else
        what = "the same " + bytes_count(e.size_b) + ", stored otherwise";
    // The kind is padded to nine columns so that the paths line up. The path itself goes through
    // write_printable(), not through the format.
    print("%-9s ", diff_kind_name(e.kind));
    write_printable(out(), path);
    out().write(" (" + what + ")\n");
}

int run_diff(DiffArgs& args)
{
    DiffOptions& o = args.options;
    const std::optional<Codepage> cp = names_codepage(args.names);
    if (!cp)
        return TROUBLE;
    o.names = *cp;
    const platform::InterruptionScope interruptions;
    RewriteLines lines(*cp);
    const DiffResult r = diff_trees(o, lines);
    // A comparison that did not finish returns TROUBLE, so a script can't mistake it for a
    // difference.
    if (!r.done)
        return TROUBLE;
    // Indexed by DiffKind, so its enumerators must stay within 0 to 3; a fifth kind needs a larger
    // array.
    size_t counts[4] = {};
    for (const DiffEntry& e : r.entries) {
        // Counted even with --quiet, which suppresses just the printing.
        ++counts[size_t(e.kind)];
        if (!args.quiet)
            print_entry(e, args.json);
    }
    const size_t added = counts[size_t(DiffKind::added)], removed = counts[size_t(DiffKind::removed)],
                 changed = counts[size_t(DiffKind::changed)], stored = counts[size_t(DiffKind::stored_otherwise)];
    // Quiet is tested first and so wins over --json.
    if (args.quiet) {
    } else if (args.json) {
        print("{\"type\":\"summary\",\"added\":%zu,\"removed\":%zu,\"changed\":%zu,\"stored\":%zu,\"same\":%zu}\n", added,
              removed, changed, stored, r.same);
    } else {
        print("%s and %s: %zu added, %zu removed, %zu changed (%zu the same", printable(o.a).c_str(),
              printable(o.b).c_str(), added, removed, changed, r.same);
        // Both formats get the argument; printf ignores the surplus one when the format is just
        // ")\n". The entries stored otherwise are part of the number given as the same.
        print(stored != 0 ? ", %zu of them stored otherwise)\n" : ")\n", stored);
    }
    // Reported in the text form only, so the JSON output stays one object per line. The strings
    // made by printable() live until print() returns, which keeps their c_str() valid.
    if (!o.layer.empty() && !args.quiet && !args.json)
        print("layer %s written: %zu %s, %zu %s%s\n", printable(o.layer).c_str(), r.layer_files,
              r.layer_files == 1 ? "file" : "files", r.layer_removals,
              r.layer_removals == 1 ? "path taken away" : "paths taken away",
              r.layer_stamped ? ("; made against " + printable(o.a)).c_str() : "");
    // Flushed before the status is chosen: differences that could not be written count as trouble,
    // whatever the comparison found.
    if (!finish_output("writing the differences"))
        return TROUBLE;
    return r.differ() ? DIFFERENT : SAME;
}

}  // namespace

Command add_diff_command(CLI::App& tool)
{
    // The options below refer to fields of this object, and parsing happens after this function
    // returns. The lambda's copy of the pointer keeps it alive.
    auto args = std::make_shared<DiffArgs>();
    DiffOptions& o = args->options;
    CLI::App* app = tool.add_subcommand("diff", "Compare two archives or folders, path by path");
    app->add_option("A", o.a, "Archive or folder; the exit status is 0 when A and B hold the same files, 1 when "
                              "not, 2 on trouble")
        ->required();
    app->add_option("B", o.b, "Archive or folder")->required();
    // The type name LAYER matches none of the special words in value_kind(), so tab completion
    // offers file names for it.
    CLI::Option* layer = app->add_option(
        "--layer", o.layer, "Also write the layer that turns A into B: a folder, or an archive when its name ends in "
                            ".db0")
        ->type_name("LAYER");
    // needs() makes CLI11 reject --force when --layer is not given.
    app->add_flag("--force", o.force, "With --layer: replace an existing layer archive")->needs(layer);
    app->add_flag("--json", args->json, "One JSON object per line, for scripts");
    app->add_flag("-q,--quiet", args->quiet, "Print nothing; only the exit status tells");
    add_names_option(app, args->names, "in both archives");
    set_examples(*app, {{"What a mod changed in the game's archive:", "db0 diff gamedata.db0 modded.db0"},
                        {"Share only what changed, as a mod that db0 update applies:",
                         "db0 diff gamedata.db0 modded.db0 --layer my-mod.db0"},
                        {"Whether an archive unpacks to a folder, for a script:",
                         "db0 diff gamedata.db0 gamedata --quiet"}});
    return {app, [args] { return run_diff(*args); }};
}

}  // namespace db0::tool
