// db0 layers ARCHIVE LAYER... [--json] [--conflicts] [--fold-case] [--names CODEPAGE]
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

// Filled in by the option parser and read by run_layers; names stays text until then, when it is
// turned into the code page in options.
struct LayersArgs {
    LayersOptions options;
    bool json = false;
    bool conflicts = false;
    std::string names = "bytes";
};

// Layers appear in actions and wins as indexes into options.layers, so what is printed is the
// layer as given on the command line: with layers harder and bigmaps, wins = 1 prints bigmaps.
void print_path(const LayersArgs& args, const PathLayers& p)
{
    const std::vector<std::string>& layers = args.options.layers;
    if (args.json) {
        std::string line = "{\"type\":\"path\",\"path\":" + json_string(p.path) + ",\"layers\":[";
        for (size_t k = 0; k < p.actions.size(); ++k)
            line += std::string(k == 0 ? "" : ",") + "{\"layer\":" + json_string(layers[p.actions[k].first]) +
                    ",\"does\":\"" + action_name(p.actions[k].second) + "\"}";
        line += "],\"wins\":" + json_string(layers[p.wins]) + ",\"conflict\":" + (p.conflict ? "true" : "false") +
                "}\n";
        out().write(line);
        return;
    }
    std::string line = printable(p.path) + ":";
    for (size_t k = 0; k < p.actions.size(); ++k)
        line += std::string(k == 0 ? " " : ", ") + printable(layers[p.actions[k].first]) + " " +
                action_name(p.actions[k].second);
    line += "; " + printable(layers[p.wins]) + " wins\n";
    out().write(line);
}

// Takes args by non-const reference because it completes the options, with the code page and the
// case folding, before describe_layers reads them.
int run_layers(LayersArgs& args)
{
    LayersOptions& o = args.options;
    const std::optional<Codepage> cp = names_codepage(args.names);
    if (!cp)
        return STATUS_FAILED;
    o.names = *cp;
    // The flag can only switch folding on: where the platform's names fold case, folding is on
    // without it too.
    o.fold_case = o.fold_case || platform::NAMES_FOLD_CASE;
    // Named, so that it lasts until the function returns and covers both the comparison and the
    // printing; an unnamed temporary would end at once.
    const platform::InterruptionScope interruptions;
    RewriteLines lines(*cp);
    const LayersResult r = describe_layers(o, lines);
    if (!r.done)
        return STATUS_FAILED;
    size_t shared = 0, conflicts = 0;
    for (const PathLayers& p : r.paths) {
        // More than one action is not enough, as all may be one layer's: layers 0, 0 add nothing,
        // 0, 1 add one. Comparing just the two ends relies on the actions being in layer order.
        // The size test comes first and keeps front() and back() off an empty list.
        shared += p.actions.size() > 1 && p.actions.front().first != p.actions.back().first;
        conflicts += p.conflict;
        // The counts are taken before this filter, so with --conflicts the summary still covers
        // every path.
        if (!args.conflicts || p.conflict)
            print_path(args, p);
    }
    if (args.json)
        print("{\"type\":\"summary\",\"layers\":%zu,\"paths\":%zu,\"shared\":%zu,\"conflicts\":%zu}\n",
              o.layers.size(), r.paths.size(), shared, conflicts);
    else
        print("%s and %zu %s: %zu %s, %zu touched by more than one layer, %zu %s\n", printable(o.archive).c_str(),
              o.layers.size(), o.layers.size() == 1 ? "layer" : "layers", r.paths.size(),
              r.paths.size() == 1 ? "path" : "paths", shared, conflicts, conflicts == 1 ? "conflict" : "conflicts");
    return finish_output("writing the listing") ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

Command add_layers_command(CLI::App& tool)
{
    // The options write into args through references, and the action reads it after parsing.
    // Capturing the pointer by value keeps those references valid for as long as the action
    // exists.
    auto args = std::make_shared<LayersArgs>();
    LayersOptions& o = args->options;
    CLI::App* app = tool.add_subcommand("layers", "Show what each mod does to each path, and which wins");
    app->add_option("ARCHIVE", o.archive, "Archive the layers go over; nothing is written")->required();
    app->add_option("LAYER", o.layers, "Folder or archive of files, as db0 update takes them; in order")->required();
    app->add_flag("--json", args->json, "One JSON object per line, for scripts");
    app->add_flag("--conflicts", args->conflicts,
                  "Only the paths that two or more layers set to different contents");
    app->add_flag("--fold-case", o.fold_case, "Match paths ignoring letter case, as db0 update --fold-case");
    app->add_flag("--any-base", o.any_base, "Take a layer whose .db0-base names another archive, as db0 update does");
    add_names_option(app, args->names, "in the archive and the layer archives");
    set_examples(*app, {{"See which of two mods wins where they touch the same files:",
                         "db0 layers gamedata.db0 harder bigmaps --conflicts"},
                        {"Every path each mod touches, for a script:",
                         "db0 layers gamedata.db0 harder bigmaps --json"}});
    return {app, [args] { return run_layers(*args); }};
}

}  // namespace db0::tool
