// db0 update ARCHIVE LAYER... [-o ARCHIVE] [--remove PATTERN]... [--level fast|best|store]
//           [--dry-run] [--force] [--backup] [--any-base] [--fold-case] [--names CODEPAGE] [--progress STYLE]
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "help_format.h"
#include "names_option.h"
#include "platform/platform.h"
#include "progress_option.h"
#include "rewrite_lines.h"

namespace db0::tool {

namespace {

// Defines the update subcommand: the parser fills one shared UpdateArgs, and run_update turns it
// into an archive update and a printed summary. Most options land directly in UpdateOptions, while
// level, names and progress arrive as words that run_update translates. Once update_archive
// returns, the progress meter is closed, then the counts are printed per layer and in total. The
// exit status is STATUS_OK only when both the update and the writing of the summary succeed.
struct UpdateArgs {
    UpdateOptions options;
    std::string level = "fast";
    std::string names = "bytes";
    std::string progress = "auto";
};

// With several layers, what each did to what lay below it.
void print_layers(const UpdateOptions& o, const UpdateResult& r)
{
    if (r.layers.size() < 2)
        return;
    // Results are matched to layer names by index, so r.layers must follow the order of o.layers
    // and be no longer than it.
    for (size_t l = 0; l < r.layers.size(); ++l) {
        const LayerCounts& c = r.layers[l];
        print("layer %s: %zu replaced, %zu added, %zu removed (%zu same as below)\n", printable(o.layers[l]).c_str(),
              c.replaced, c.added, c.removed, c.same);
    }
}

int run_update(UpdateArgs& args)
{
    UpdateOptions& o = args.options;
    // A codepage word that gives no codepage ends the run here, before update_archive is called.
    const std::optional<Codepage> cp = names_codepage(args.names);
    if (!cp)
        return STATUS_FAILED;
    o.names = *cp;
    // Any word but best and store falls through to fast. The IsMember check on --level keeps other
    // words from getting this far, so a new level has to be added in both places.
    o.level = args.level == "best" ? CompressionLevel::best : args.level == "store" ? CompressionLevel::store
                                                                                 : CompressionLevel::fast;
    // Windows's file systems take names that differ in case for one.
    o.fold_case = o.fold_case || platform::NAMES_FOLD_CASE;
    // A request to stop (Ctrl+C) fails the run, which undoes what it did.
    const platform::InterruptionScope interruptions;
    RewriteLines lines(*cp, progress_style(args.progress), "written");
    const UpdateResult r = update_archive(o, lines);
    // Finished before the result is looked at, so that the meter is closed after a failed run too
    // and the summary comes after the progress output.
    lines.meter.finish();
    if (!r.done)
        return STATUS_FAILED;
    print_layers(o, r);
    const std::string shown = printable(r.in_place ? o.archive : o.output);
    // Points into shown, which has to stay alive and unchanged until the last print.
    const char* name = shown.c_str();
    // uint64_t is unsigned long on some platforms and unsigned long long on others; %llu takes the
    // latter.
    const auto bytes = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    // The order of the branches matters. With 0 replaced, 0 added, 0 removed and 12 unchanged, an
    // in-place or dry run says that nothing was written, while -o without --dry-run falls to the
    // next branch, as a copy is written even then. The dry-run test precedes the in_place one,
    // since a dry run has no appended bytes to report.
    if (r.replaced + r.added + r.removed == 0 && (r.in_place || o.dry_run))
        print("%s: nothing to change (%zu unchanged); nothing written\n", name, r.unchanged);
    else if (r.replaced + r.added + r.removed == 0)
        print("%s: nothing to change (%zu unchanged); a copy of %s written\n", name, r.unchanged,
              printable(o.archive).c_str());
    else if (o.dry_run)
        print("%s: would replace %zu, add %zu, remove %zu (%zu unchanged); nothing written\n", name, r.replaced,
              r.added, r.removed, r.unchanged);
    else if (r.in_place)
        print("%s: %zu replaced, %zu added, %zu removed (%zu unchanged); %llu bytes appended, archive of %llu bytes; "
              "directory of %zu bytes coded in %zu\n",
              name, r.replaced, r.added, r.removed, r.unchanged, bytes(r.appended), bytes(r.archive_bytes),
              r.directory_bytes, r.directory_stream_bytes);
    else
        print("%s: %zu replaced, %zu added, %zu removed (%zu unchanged); %s (%llu bytes) and %llu bytes appended, "
              "archive of %llu bytes; directory of %zu bytes coded in %zu\n",
              name, r.replaced, r.added, r.removed, r.unchanged, printable(o.archive).c_str(), bytes(r.base_bytes),
              bytes(r.appended), bytes(r.archive_bytes), r.directory_bytes, r.directory_stream_bytes);
    // A summary that can't be written fails the command, even when the archive has already been
    // updated.
    return finish_output("writing the summary") ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

Command add_update_command(CLI::App& tool)
{
    // CLI11 keeps references to these fields and fills them when it parses, after this function
    // has returned. The returned callback shares ownership, which keeps them alive until the
    // command runs.
    auto args = std::make_shared<UpdateArgs>();
    UpdateOptions& o = args->options;
    CLI::App* app = tool.add_subcommand("update", "Replace, add and remove records from mods, in place");
    app->add_option("ARCHIVE", o.archive, "Archive to update; all that is not replaced stays byte for byte")
        ->required();
    app->add_option("LAYER", o.layers,
                    "Folder whose files replace the records of their names, or are added, or an archive whose "
                    "files do; several apply in order, a later one winning over the earlier ones")
        ->required();
    // Kept for --backup below, which excludes it: with -o the archive given stays as it is, so
    // there is no old state to keep.
    CLI::Option* output =
        app->add_option("-o,--output", o.output,
                        "Write the result to this archive, beside it and renamed into place once whole, leaving the "
                        "one given as it is")
            ->type_name("ARCHIVE");
    app->add_option("--remove", o.remove,
                    "Drop the records that PATTERN selects, as db0 unpack takes patterns; repeatable")
        ->type_name("PATTERN");
    app->add_option("--level", args->level,
                    "fast: LZO1X-1; best: LZO1X-999; store: files added are stored raw "
                    "(LZO1X records stay LZO1X)")
        ->check(CLI::IsMember({"fast", "best", "store"}))
        ->capture_default_str();
    app->add_flag("--dry-run", o.dry_run, "Print what would change; write nothing");
    app->add_flag("--force", o.force,
                  "Update an archive whose directory is damaged, from what can be read; with -o, also replace that "
                  "archive if it exists");
    app->add_flag("--backup", o.backup,
                  "Keep the old archive as ARCHIVE.bak (ARCHIVE.bak.1, .2, ... when that exists) before the first "
                  "write")
        ->excludes(output);
    app->add_flag("--any-base", o.any_base,
                  "Take a layer whose .db0-base names another archive, with a warning, instead of refusing it");
    app->add_flag("--fold-case", o.fold_case, "Match paths to records ignoring letter case (always so on Windows)");
    add_names_option(app, args->names, "in the archive; files match the records whose names read as their paths");
    add_progress_option(app, args->progress);
    set_examples(*app, {{"Put edited files back, keeping the old archive as a backup:",
                         "db0 update gamedata.db0 gamedata --backup"},
                        {"See what would change, writing nothing:", "db0 update gamedata.db0 gamedata --dry-run"},
                        {"Add a mod's files and drop a folder of records:",
                         "db0 update gamedata.db0 mymod --remove old/textures"},
                        {"Apply two mods in order into a new archive, the game's left as it is:",
                         "db0 update gamedata.db0 harder bigmaps -o modded.db0"}});
    return {app, [args] { return run_update(*args); }};
}

}  // namespace db0::tool
