#include "rewrite/update_warnings.h"

#include <string>
#include <unordered_set>

#include "extract/extraction.h"
#include "rewrite/record_match.h"
#include "textout/diagnostics.h"

namespace db0 {

namespace {

// Records the plan keeps that write a file which `layer` lacks.
size_t records_without_a_file(const ArchiveModel& model, const RewritePlan& plan, const Layer& layer,
                              const UpdateOptions& options)
{
    std::unordered_set<std::string> files;
    for (const LayerFile& f : layer.files)
        files.insert(f.match);
    NameDecoder decoder(options.names);
    size_t missing = 0;
    const auto& records = model.listing.records;
    for (size_t i = 0; i < records.size(); ++i) {
        if (plan.fate[i] != Fate::keep || records[i].data_offset == 0)
            continue;
        const ExtractedPath p = extracted_path(decoder, records[i].name);
        const std::string match = options.fold_case ? fold_case(p.key, options.names != Codepage::bytes) : p.key;
        missing += p.kind == ExtractedPath::file && files.count(match) == 0;
    }
    return missing;
}

}  // namespace

void warn_of_unmatched(const ArchiveModel& model, const RewritePlan& plan,
                       std::span<const std::unique_ptr<Layer>> layers, const Stack& stack,
                       const UpdateOptions& options, RewriteReport& report)
{
    for (size_t l = 0; l < layers.size(); ++l) {
        const LayerCounts& c = stack.layers[l];
        const std::string& source = options.layers[l];
        if (!layers[l]->is_archive && c.added != 0 && c.same == 0 && c.replaced == 0 &&
            model.listing.totals.records != 0)
            report.warning(source, "warning",
                           grouped(c.added) + (c.added == 1 ? " file " : " files ") +
                               (options.dry_run ? "would be added" : "added") + ", none replaced: is " + source +
                               " the folder that holds " + OUTPUT_FOLDER + "'s contents, or do the names need "
                               "--names?");
    }
    // A folder with markers or a base stamp was made as a layer: that it
    // holds few of the records' files is what it is for.
    if (layers.size() != 1 || layers[0]->is_archive || !layers[0]->removals.empty() || layers[0]->base)
        return;
    const size_t missing = records_without_a_file(model, plan, *layers[0], options);
    if (missing != 0)
        report.warning(options.archive, "warning",
                       grouped(missing) + (missing == 1 ? " record has" : " records have") + " no file in " +
                           options.layers[0] + " and " + (missing == 1 ? "stays as it is" : "stay as they are") +
                           "; --remove PATTERN drops records");
}

}  // namespace db0
