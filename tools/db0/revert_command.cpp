// db0 revert ARCHIVE [--to N] [--force]
#include <memory>

#include "commands.h"
#include "help_format.h"
#include "platform/platform.h"
#include "rewrite_lines.h"

namespace db0::tool {

namespace {

// ARCHIVE and --force are parsed straight into `options`; the version takes a detour through `to`,
// because leaving it out has a meaning of its own.
struct RevertArgs {
    RevertOptions options;
    size_t to = 0;
    // Set by add_revert_command(); run_revert() follows it without a null check.
    CLI::Option* to_given = nullptr;
};

int run_revert(RevertArgs& args)
{
    RevertOptions& o = args.options;
    // The count tells `--to 0` from no --to at all, which the value 0 can't. Without the option
    // o.to stays unset, which stands for the version before the current one.
    if (args.to_given->count() != 0)
        o.to = args.to;
    // A request to stop (Ctrl+C) fails the run, which undoes what it did.
    const platform::InterruptionScope interruptions;
    RewriteLines lines;
    const RevertResult r = revert_archive(o, lines);
    if (!r.done)
        return STATUS_FAILED;
    // Kept in a variable because `name` points into it until the summary is printed.
    const std::string shown = printable(o.archive);
    const char* name = shown.c_str();
    // With version 3 current, `--to 3` lands here. `--to 1` takes the other branch, which names
    // version 3 twice: as the one replaced and as the way back.
    if (r.from == r.to)
        print("%s: version %zu is current already; nothing written\n", name, r.to);
    else
        print("%s: version %zu is current again (%zu records), in place of version %zu; db0 revert --to %zu goes "
              "back\n",
              name, r.to, r.records, r.from, r.from);
    return finish_output("writing the summary") ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

Command add_revert_command(CLI::App& tool)
{
    auto args = std::make_shared<RevertArgs>();
    // Refers into the shared object, which the returned lambda keeps alive for the parser's later
    // writes.
    RevertOptions& o = args->options;
    CLI::App* app = tool.add_subcommand("revert", "Make an earlier version current again");
    app->add_option("ARCHIVE", o.archive, "Archive to revert (db0 history lists its versions)")->required();
    args->to_given = app->add_option("--to", args->to,
                                     "The version to make current, as db0 history numbers them (default: the one "
                                     "before the current one); a later one undoes a revert")
                         ->type_name("N");
    app->add_flag("--force", o.force, "Make a version current whose directory is damaged");
    set_examples(*app, {{"Undo the last update:", "db0 revert gamedata.db0"},
                        {"Go back to version 1, as db0 history numbers them:", "db0 revert gamedata.db0 --to 1"},
                        {"Undo that revert again (version 3 was the current one):", "db0 revert gamedata.db0 --to 3"}});
    return {app, [args] { return run_revert(*args); }};
}

}  // namespace db0::tool
