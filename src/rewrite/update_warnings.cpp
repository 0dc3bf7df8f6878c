#include "rewrite/update_warnings.h"

#include <string>
#include <unordered_set>

#include "extract/extraction.h"
#include "rewrite/record_match.h"
#include "textout/diagnostics.h"

namespace db0 {

namespace {

// Records the plan keeps that write a file which the tree lacks.
size_t records_without_a_file(const ArchiveModel& model, const RewritePlan& plan, const SourceTree& tree,
                              Codepage names)
{
    std::unordered_set<std::string> files;
    for (const PackEntry& e : tree.entries)
        if (!e.folder_only)
            files.insert(entry_key(e));
    NameDecoder decoder(names);
    size_t missing = 0;
    const auto& records = model.listing.records;
    for (size_t i = 0; i < records.size(); ++i) {
        if (plan.fate[i] != Fate::keep || records[i].data_offset == 0)
            continue;
        const ExtractedPath p = extracted_path(decoder, records[i].name);
        missing += p.kind == ExtractedPath::file && files.count(p.key) == 0;
    }
    return missing;
}

}  // namespace

void warn_of_unmatched(const ArchiveModel& model, const RewritePlan& plan, const SourceTree& tree,
                       const UpdateOptions& options, size_t unchanged, RewriteReport& report)
{
    const size_t added = plan.added.size();
    if (added != 0 && unchanged == 0 && count(plan, Fate::replace) == 0 && model.listing.totals.records != 0)
        report.warning(options.source, "warning",
                       grouped(added) + (added == 1 ? " file " : " files ") +
                           (options.dry_run ? "would be added" : "added") + ", none replaced: is " + options.source +
                           " the folder that holds " + OUTPUT_FOLDER + "'s contents, or do the names need "
                           "--names?");
    const size_t missing = records_without_a_file(model, plan, tree, options.names);
    if (missing != 0)
        report.warning(options.archive, "warning",
                       grouped(missing) + (missing == 1 ? " record has" : " records have") + " no file in " +
                           options.source + " and " + (missing == 1 ? "stays as it is" : "stay as they are") +
                           "; --remove PATTERN drops records");
}

}  // namespace db0
