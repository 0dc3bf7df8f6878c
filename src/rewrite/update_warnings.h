// What db0 update tells when a layer folder may not be the one the user
// meant: none of its files belongs to a record (the folder above
// gamedata/ was given, or the names are read in the wrong code page), and,
// for the one folder of an update from a single one, how many records
// have no file in it, which stay as they are.
#pragma once

#include <memory>
#include <span>

#include "layers/layer_stack.h"
#include "rewrite/archive_model.h"
#include "rewrite/archive_rewrite.h"
#include "rewrite/rewrite_plan.h"

namespace db0 {

// Reports, as warnings, of the plan that the stack of `layers` made: each
// folder layer whose files were all added, none replacing a record or
// equal to what lay below; and, when the one layer is a folder without
// markers or a base stamp (a tree as db0 unpack wrote it), the records
// that write a file it lacks, kept by the plan, pointing to --remove.
void warn_of_unmatched(const ArchiveModel& model, const RewritePlan& plan,
                       std::span<const std::unique_ptr<Layer>> layers, const Stack& stack,
                       const UpdateOptions& options, RewriteReport& report);

}  // namespace db0
