// db0 compact ARCHIVE [-o OUT [--force]]
#include <memory>
#include <string>

#include "commands.h"
#include "help_format.h"
#include "platform/platform.h"
#include "rewrite_lines.h"

namespace db0::tool {

namespace {

// Reached through the function that add_compact_command() returns. Both the summary and the exit
// status come from what compact_archive() reports in r; nothing is measured again here.
int run_compact(const CompactOptions& o)
{
    // A request to stop (Ctrl+C) fails the run, which undoes what it did.
    const platform::InterruptionScope interruptions;
    RewriteLines lines;
    const CompactResult r = compact_archive(o, lines);
    // Leaves before anything goes to stdout, so a failed run prints no summary.
    if (!r.written)
        return STATUS_FAILED;
    const std::string& target = r.in_place ? o.archive : o.output;
    // No newline yet: exactly one of the three endings below completes the line.
    print("%s: %llu bytes, from %llu; %llu bytes of dead space dropped; %zu records", printable(target).c_str(),
          static_cast<unsigned long long>(r.bytes_after), static_cast<unsigned long long>(r.bytes_before),
          static_cast<unsigned long long>(r.dead_bytes), r.records);
    // The trailers were dead space too: the new archive has no history.
    const std::string others = r.earlier_versions == 1 ? "the other version"
                                                        : "the " + std::to_string(r.earlier_versions) + " other versions";
    if (r.earlier_versions != 0 && r.in_place)
        print("; history ended: %s db0 revert could make current %s gone\n", others.c_str(),
              r.earlier_versions == 1 ? "is" : "are");
    else if (r.earlier_versions != 0)
        print("; no history (%s keeps %s)\n", printable(o.archive).c_str(), others.c_str());
    else
        print("\n");
    // The summary may still sit in the buffer of out(), so it is flushed before the status is
    // chosen. If that fails the command fails, although the new archive is already written.
    return finish_output("writing the summary") ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

Command add_compact_command(CLI::App& tool)
{
    // CLI11 fills these fields while parsing, after this function has returned. The lambda at the
    // end shares ownership, which keeps them alive until the command has run.
    auto o = std::make_shared<CompactOptions>();
    CLI::App* app = tool.add_subcommand("compact", "Rewrite an archive without its dead space");
    app->add_option("ARCHIVE", o->archive,
                    "Archive to compact; every record stays byte for byte, but the result keeps no earlier "
                    "versions for db0 revert (its history ends)")
        ->required();
    // The type name matters beyond the help: value_kind() in completion.cpp finds ARCHIVE in it
    // and offers archives. The pointer is kept because --force needs this option.
    CLI::Option* output =
        app->add_option("-o,--output", o->output, "Write the compacted archive here, leaving the one given as it is")
            ->type_name("ARCHIVE");
    app->add_flag("--force", o->force, "With -o: replace that archive if it exists (a read-only one is refused all "
                                       "the same)")
        ->needs(output);
    set_examples(*app, {{"Drop the dead space that updates left (and the versions db0 revert could go back to):",
                         "db0 compact gamedata.db0"},
                        {"Write the compacted archive beside it:", "db0 compact gamedata.db0 -o small.db0"}});
    return {app, [o] { return run_compact(*o); }};
}

}  // namespace db0::tool
