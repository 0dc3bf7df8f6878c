// describe_layers: what each layer does to each path, and who wins.
#include "rewrite/archive_model.h"
#include "rewrite/archive_rewrite.h"

namespace db0 {

namespace {

// Whether `next`, by another layer than the one before it, sets the path
// to other contents than that one left: a conflict.
bool differs(LayerAction next)
{
    return next != LayerAction::same;
}

}  // namespace

LayersResult describe_layers(const LayersOptions& options, RewriteReport& report)
{
    LayersResult result;
    ArchiveModel model;
    int error = 0;
    if (!load_model(options.archive, model, error)) {
        report.problem(options.archive, "opening the archive", platform::error_text(error));
        return result;
    }
    // A file that can't be an archive gets its one line, as from every
    // command, in place of the damage that explains it.
    if (const auto no_archive = verdict_finding(model.archive)) {
        report.problem(no_archive->subject, no_archive->what, no_archive->reason);
        return result;
    }
    for (const Finding& f : model.damage)
        report.warning(f.subject, f.what, f.reason);
    std::vector<std::unique_ptr<Layer>> layers;
    if (!read_layers(options.layers, {options.names, options.fold_case}, std::nullopt, report, layers))
        return result;
    std::optional<BaseStamp> stamp;
    if (!check_layer_bases(layers, model.archive.stream.file(), options.archive, options.any_base, stamp, report))
        return result;
    Stack stack;
    const StackOptions o{options.names, options.fold_case, true, options.threads};
    if (!stack_layers(model.archive.stream, model.listing.records, {}, layers, o, report, stack) ||
        platform::check_interruption() != 0)
        return result;
    for (size_t e = 0; e < stack.events.size(); ++e) {
        const PathEvent& ev = stack.events[e];
        if (e == 0 || stack.events[e - 1].match != ev.match)
            result.paths.push_back({ev.key, {}, 0, false});
        PathLayers& p = result.paths.back();
        if (!p.actions.empty() && p.actions.back().first != ev.layer && differs(ev.action))
            p.conflict = true;
        p.actions.emplace_back(ev.layer, ev.action);
        p.wins = ev.layer;
    }
    result.layers = std::move(stack.layers);
    result.done = true;
    return result;
}

}  // namespace db0
