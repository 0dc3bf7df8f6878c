// db0 compact ARCHIVE [-o OUT] [--progress STYLE]
#include <memory>

#include "commands.h"
#include "progress_option.h"
#include "rewrite_lines.h"

namespace db0::tool {

namespace {

int run_compact(const CompactOptions& o, const std::string& progress)
{
    RewriteLines lines(Codepage::bytes, progress_style(progress), "copied");
    const CompactResult r = compact_archive(o, lines);
    lines.meter.finish();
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
    auto progress = std::make_shared<std::string>("auto");
    CLI::App* app = tool.add_subcommand(
        "compact", "Rewrite an archive without dead space, keeping every record byte for byte");
    app->add_option("ARCHIVE", o->archive, "Archive to compact")->required();
    app->add_option("-o,--output", o->output, "Write the result here instead of replacing ARCHIVE");
    add_progress_option(app, *progress);
    return {app, [o, progress] { return run_compact(*o, *progress); }};
}

}  // namespace db0::tool
