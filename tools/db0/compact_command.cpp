// db0 compact ARCHIVE [-o OUT [--force]]
#include <memory>

#include "commands.h"
#include "platform/platform.h"
#include "rewrite_lines.h"

namespace db0::tool {

namespace {

int run_compact(const CompactOptions& o)
{
    // A request to stop (Ctrl+C) fails the run, which undoes what it did.
    const platform::InterruptionScope interruptions;
    RewriteLines lines;
    const CompactResult r = compact_archive(o, lines);
    if (!r.written)
        return STATUS_FAILED;
    const std::string& target = o.output.empty() ? o.archive : o.output;
    print("%s: %llu bytes, from %llu; %llu bytes of dead space dropped; %zu records\n", target.c_str(),
          static_cast<unsigned long long>(r.bytes_after), static_cast<unsigned long long>(r.bytes_before),
          static_cast<unsigned long long>(r.dead_bytes), r.records);
    return finish_output("writing the summary") ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

Command add_compact_command(CLI::App& tool)
{
    auto o = std::make_shared<CompactOptions>();
    CLI::App* app = tool.add_subcommand(
        "compact", "Rewrite an archive without dead space, keeping every record byte for byte");
    app->add_option("ARCHIVE", o->archive, "Archive to compact")->required();
    CLI::Option* output =
        app->add_option("-o,--output", o->output, "Write the result here instead of replacing ARCHIVE");
    app->add_flag("--force", o->force, "With -o: replace OUT if it exists (a read-only one is refused all the same)")
        ->needs(output);
    return {app, [o] { return run_compact(*o); }};
}

}  // namespace db0::tool
