// db0 pack SRC_DIR [-o ARCHIVE] [--force] [--level fast|best | --store] [--follow] [--names CODEPAGE]
//         [--like ORIGINAL [--drop-missing | --keep-missing]]
#include <cstdio>
#include <memory>

#include "commands.h"
#include "diagnostics.h"
#include "help_format.h"
#include "names_option.h"
#include "pack/archive_packer.h"
#include "platform/platform.h"
#include "rewrite_lines.h"

namespace db0::tool {

namespace {

// Holds the words of the command line as given; run_pack() and run_pack_like() translate them into
// the library's options. The initial values are what applies when an option is left out.
struct PackArgs {
    std::string source;
    std::string archive = ARCHIVE_NAME;
    // Only "fast" or "best", as the parser checks; storing uncompressed is the separate flag
    // below, which wins over this.
    std::string level = "fast";
    bool store = false;
    bool follow = false;
    bool force = false;
    std::string like;  // ORIGINAL, for --like
    // With this and keep_missing both false, a record whose file is gone makes the run refuse.
    bool drop_missing = false;
    bool keep_missing = false;
    std::string names = "bytes";
};

// The --like branch of run_pack(), which has already checked the code page and holds the
// interruption scope for the whole call.
int run_pack_like(const PackArgs& args, Codepage names)
{
    PackLikeOptions o;
    o.names = names;
    o.original = args.like;
    o.source = args.source;
    o.archive = args.archive;
    o.follow = args.follow;
    o.force = args.force;
    // The parser refuses the two flags together, so the order of the tests decides nothing;
    // neither flag gives refuse.
    o.missing = args.keep_missing   ? MissingRecords::keep
                : args.drop_missing ? MissingRecords::drop
                                    : MissingRecords::refuse;
    o.level = args.store ? CompressionLevel::store : args.level == "best" ? CompressionLevel::best : CompressionLevel::fast;
    // Given the code page so that the line of each changed record shows its name converted, not as
    // raw bytes.
    RewriteLines lines(names);
    const PackLikeResult r = pack_like(o, lines);
    // Done before the result is looked at, so that neither the summary nor the return after a
    // failure leaves a stale progress line on the terminal.
    lines.meter.clear();
    if (!r.written)
        return STATUS_FAILED;
    print("%s: %zu records copied, %zu replaced, %zu added, %zu removed; archive of %llu bytes; "
                "directory of %zu bytes coded in %zu\n",
                printable(args.archive).c_str(), r.copied, r.replaced, r.added, r.removed,
                static_cast<unsigned long long>(r.archive_bytes), r.directory_bytes, r.directory_stream_bytes);
    return finish_output("writing the summary") ? STATUS_OK : STATUS_FAILED;
}

// Checks the code page first, so that a failure there comes before any archive is touched, then
// either hands over to run_pack_like() or packs the folder afresh.
int run_pack(const PackArgs& args)
{
    const std::optional<Codepage> cp = names_codepage(args.names);
    if (!cp)
        return STATUS_FAILED;
    // A request to stop (Ctrl+C) fails the run, which undoes what it did.
    const platform::InterruptionScope interruptions;
    // Empty means that --like was not given. The branch comes after the scope above so that both
    // ways of packing can be interrupted.
    if (!args.like.empty())
        return run_pack_like(args, *cp);
    PackOptions options;
    options.names = *cp;
    options.source = args.source;
    options.archive = args.archive;
    options.follow = args.follow;
    options.force = args.force;
    // --store is tested first because `level` still holds its default "fast" then: --store gives
    // store, --level best gives best, and no option at all gives fast.
    options.level = args.store ? CompressionLevel::store : args.level == "best" ? CompressionLevel::best : CompressionLevel::fast;
    RewriteLines lines;
    const PackResult r = pack_archive(options, lines);
    lines.meter.clear();
    if (!r.written)
        return STATUS_FAILED;
    // The noun follows the count: "1 empty folder", but "0 empty folders" and "2 empty folders".
    print("%s: %zu files (%zu as LZO1X blocks), %zu empty %s; %llu bytes in an archive of %llu; "
          "directory of %zu bytes coded in %zu\n",
          printable(args.archive).c_str(), r.files, r.compressed, r.folders, r.folders == 1 ? "folder" : "folders",
          static_cast<unsigned long long>(r.file_bytes), static_cast<unsigned long long>(r.archive_bytes),
          r.directory_bytes, r.directory_stream_bytes);
    // The archive is in place either way; a script that reads the summary
    // must still hear that it got none.
    return finish_output("writing the summary") ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

// Defines the options and returns the subcommand with the function to run if it was chosen.
// Conflicts between options are declared here, so run_pack() never sees them.
Command add_pack_command(CLI::App& tool)
{
    // The lambda at the end holds a second reference; without it the parser would write into
    // fields that are gone.
    auto args = std::make_shared<PackArgs>();
    CLI::App* app = tool.add_subcommand("pack", "Build an archive of every file below a folder");
    app->add_option("SRC_DIR", args->source, "Folder to pack; names are relative to it")->required();
    app->add_option("-o,--output", args->archive, "Archive to write, replaced only once complete")
        ->type_name("ARCHIVE")
        ->capture_default_str();
    app->add_flag("--force", args->force,
                  "Replace the archive to write if it exists (a read-only one is refused all the same)");
    // Kept for --store to exclude. Only an option typed on the command line counts, so the default
    // "fast" does not clash with --store.
    CLI::Option* level = app->add_option("--level", args->level,
                                         "fast: LZO1X-1; best: LZO1X-999, smaller and much slower")
                             ->check(CLI::IsMember({"fast", "best"}))
                             ->capture_default_str();
    app->add_flag("--store", args->store, "Store every file as it is, uncompressed (not with --level)")
        ->excludes(level);
    app->add_flag("--follow", args->follow, "Follow symbolic links to files and folders (loops are refused)");
    add_names_option(app, args->names, "to write; file names are converted from UTF-8 to it");
    CLI::Option* like = app->add_option(
        "--like", args->like,
        "Pack in the image of this archive: its record order, record 0, unexamined words and storage; "
        "unchanged files keep its stored bytes")->type_name("ARCHIVE");
    // needs() makes this flag without --like a parse error instead of one silently ignored.
    CLI::Option* drop = app->add_flag("--drop-missing", args->drop_missing,
                                      "With --like: drop its records whose file is gone")
                            ->needs(like);
    app->add_flag("--keep-missing", args->keep_missing,
                  "With --like: keep its records whose file is gone (not with --drop-missing)")
        ->needs(like)
        ->excludes(drop);
    set_examples(*app, {{"Pack a modded tree into an archive of its own:", "db0 pack mods/gamedata -o mods.db0"},
                        {"Pack it in the image of the game's archive, its records in their order:",
                         "db0 pack mods/gamedata --like gamedata.db0 -o new.db0"},
                        {"Pack a tree that db0 unpack --names cp932 wrote:",
                         "db0 pack gamedata -o new.db0 --names cp932"}});
    return {app, [args] { return run_pack(*args); }};
}

}  // namespace db0::tool
