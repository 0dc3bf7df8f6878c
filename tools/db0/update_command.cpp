// db0 update ARCHIVE DIR [--remove PATTERN]... [--level fast|best|store]
//           [--dry-run] [--force] [--backup] [--names CODEPAGE] [--progress STYLE]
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

struct UpdateArgs {
    UpdateOptions options;
    std::string level = "fast";
    std::string names = "bytes";
    std::string progress = "auto";
};

int run_update(UpdateArgs& args)
{
    UpdateOptions& o = args.options;
    const std::optional<Codepage> cp = names_codepage(args.names);
    if (!cp)
        return STATUS_FAILED;
    o.names = *cp;
    o.level = args.level == "best" ? CompressionLevel::best : args.level == "store" ? CompressionLevel::store
                                                                                 : CompressionLevel::fast;
    // A request to stop (Ctrl+C) fails the run, which undoes what it did.
    const platform::InterruptionScope interruptions;
    RewriteLines lines(*cp, progress_style(args.progress), "written");
    const UpdateResult r = update_archive(o, lines);
    lines.meter.finish();
    if (!r.done)
        return STATUS_FAILED;
    const std::string shown = printable(o.archive);
    const char* name = shown.c_str();
    if (r.replaced + r.added + r.removed == 0)
        print("%s: nothing to change (%zu unchanged); nothing written\n", name, r.unchanged);
    else if (o.dry_run)
        print("%s: would replace %zu, add %zu, remove %zu (%zu unchanged); nothing written\n", name,
                    r.replaced, r.added, r.removed, r.unchanged);
    else
        print("%s: %zu replaced, %zu added, %zu removed (%zu unchanged); %llu bytes appended, archive of "
                    "%llu bytes; directory of %zu bytes coded in %zu\n",
                    name, r.replaced, r.added, r.removed, r.unchanged, static_cast<unsigned long long>(r.appended),
                    static_cast<unsigned long long>(r.archive_bytes), r.directory_bytes, r.directory_stream_bytes);
    return finish_output("writing the summary") ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

Command add_update_command(CLI::App& tool)
{
    auto args = std::make_shared<UpdateArgs>();
    UpdateOptions& o = args->options;
    CLI::App* app = tool.add_subcommand("update", "Replace, add and remove records in place");
    app->add_option("ARCHIVE", o.archive, "Archive to update; all that is not replaced stays byte for byte")
        ->required();
    app->add_option("SRC_DIR", o.source, "Folder whose files replace the records of their names, or are added")
        ->required();
    app->add_option("--remove", o.remove,
                    "Drop the records that PATTERN selects, as db0 unpack takes patterns; repeatable")
        ->type_name("PATTERN");
    app->add_option("--level", args->level,
                    "fast: LZO1X-1; best: LZO1X-999; store: files added are stored raw "
                    "(LZO1X records stay LZO1X)")
        ->check(CLI::IsMember({"fast", "best", "store"}))
        ->capture_default_str();
    app->add_flag("--dry-run", o.dry_run, "Print what would change; write nothing");
    app->add_flag("--force", o.force, "Update an archive whose directory is damaged, from what can be read");
    app->add_flag("--backup", o.backup,
                  "Keep the old archive as ARCHIVE.bak (ARCHIVE.bak.1, .2, ... when that exists) before the first "
                  "write");
    add_names_option(app, args->names, "in the archive; files match the records whose names read as their paths");
    add_progress_option(app, args->progress);
    set_examples(*app, {{"Put edited files back, keeping the old archive as a backup:",
                         "db0 update gamedata.db0 gamedata --backup"},
                        {"See what would change, writing nothing:", "db0 update gamedata.db0 gamedata --dry-run"},
                        {"Add a mod's files and drop a folder of records:",
                         "db0 update gamedata.db0 mymod --remove old/textures"}});
    return {app, [args] { return run_update(*args); }};
}

}  // namespace db0::tool
