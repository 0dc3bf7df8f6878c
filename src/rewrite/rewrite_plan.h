// What a rewrite makes of an archive's records, shared by db0 update and
// db0 pack --like (and compact, which changes nothing): each original
// record kept, replaced by a file or removed, the files added after the
// last record, and the new blocks all that needs. From a plan and where
// the blocks landed come the new directory's records and the lines that
// report the changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rewrite/archive_model.h"
#include "rewrite/archive_rewrite.h"
#include "rewrite/fresh_blocks.h"
#include "rewrite/source_tree.h"

namespace db0 {

enum class Fate { keep, replace, remove };

struct RewritePlan {
    std::vector<Fate> fate;         // per original record, in directory order
    std::vector<size_t> block_of;   // per original record: a replaced one's block, into `blocks`
    std::vector<size_t> added;      // per file added, in name order: its block
    std::vector<FreshItem> blocks;  // every new block, in the order it is written
};

// A plan for an archive of `records` records that keeps every one.
RewritePlan keep_every_record(size_t records);

struct PlanOptions {
    Codepage names = Codepage::bytes;  // the code page the records' names are read in
    CompressionLevel level = CompressionLevel::fast;
    bool follow = false;  // read the files through links
    unsigned threads = 0;  // for comparing contents; 0: one per usable core
};

// Matches the entries of `tree` to the records that the plan still keeps
// and that the extractor writes (record_match.h), then compares each pair
// (content_check.h): a file that differs from its record replaces it, its
// block in the record's storage; a file equal to its record leaves it kept
// and counts in `unchanged`. An entry without a record, a file or a folder
// no record makes, is added, stored as db0 pack stores at options.level.
// The blocks are then in directory order: the replaced records', then the
// files added. Returns false when a file could not be read, each such one
// reported; the plan is then incomplete.
bool plan_files(RewritePlan& plan, const ArchiveModel& model, const SourceTree& tree, const PlanOptions& options,
                RewriteReport& report, size_t& unchanged);

// Puts the blocks in the order `order` gives: order[k] is the block that
// comes k-th; it names every block once.
void reorder_blocks(RewritePlan& plan, std::span<const size_t> order);

// How many records have `fate`.
size_t count(const RewritePlan& plan, Fate fate);

// The records of the new directory, after record 0: the original's in
// their order (but those removed), each with its own fields, a replaced
// one with the offset and sizes of its new block, then the files added.
// `made` holds each block's fields, in `blocks` order. `kept_at` is every
// kept record's new data_offset (records whose data_offset is 0 keep it);
// empty: the kept records stay where they are.
std::vector<RecordFields> new_records(const RewritePlan& plan, const ArchiveModel& model,
                                      std::span<const RecordFields> made, std::span<const uint64_t> kept_at = {});

// Reports one change per record replaced or removed, in directory order,
// then one per file added, in name order: the new directory's order, with
// the removed records where they stood.
void report_changes(const RewritePlan& plan, const ArchiveModel& model, const SourceTree& tree,
                    RewriteReport& report);

}  // namespace db0
