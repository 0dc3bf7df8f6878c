// What db0 update tells when its folder may not be the one the user meant:
// none of its files belongs to a record (the folder above gamedata/ was
// given, or the names are read in the wrong code page), and how many
// records have no file in it, which stay as they are.
#pragma once

#include <cstddef>

#include "rewrite/archive_model.h"
#include "rewrite/archive_rewrite.h"
#include "rewrite/rewrite_plan.h"
#include "rewrite/source_tree.h"

namespace db0 {

// Reports, as warnings, of the plan that match_files made: that no file
// replaced or matched a record while some were added (with `unchanged`
// the files equal to their records), and the records that write a file
// the tree lacks, kept by the plan, pointing to --remove.
void warn_of_unmatched(const ArchiveModel& model, const RewritePlan& plan, const SourceTree& tree,
                       const UpdateOptions& options, size_t unchanged, RewriteReport& report);

}  // namespace db0
