/*
 * Decides what happens to each record of an archive and which new blocks a rewrite needs. A plan
 * starts from keep_every_record(), and plan_files() compares the source tree with the records
 * still kept, marking replacements and additions. block_of and added hold indexes into blocks,
 * which reorder_blocks() keeps valid when the blocks are put in another order. new_records()
 * finally turns the plan and the finished blocks into directory fields.
 */
#include "rewrite/rewrite_plan.h"

#include "layers/content_compare.h"
#include "rewrite/record_match.h"

namespace db0 {

RewritePlan keep_every_record(size_t records)
{
    RewritePlan plan;
    plan.fate.assign(records, Fate::keep);
    // SIZE_MAX means that the record has no new block.
    plan.block_of.assign(records, SIZE_MAX);
    return plan;
}

bool plan_files(RewritePlan& plan, const ArchiveModel& model, const SourceTree& tree, const PlanOptions& options,
                RewriteReport& report, size_t& unchanged)
{
    const auto& records = model.listing.records;
    std::vector<bool> eligible(records.size());
    // A record already marked for removal can't match, so a file at its path is added as new
    // instead.
    for (size_t i = 0; i < records.size(); ++i)
        eligible[i] = plan.fate[i] == Fate::keep && records[i].data_offset != 0;
    const RecordIndex index(records, eligible, options.names);
    std::vector<std::pair<ContentRef, ContentRef>> pairs;  // a record and the file at its path
    std::vector<size_t> pair_records, pair_entries;
    std::vector<size_t> added;  // entries, in name order
    for (size_t e = 0; e < tree.entries.size(); ++e) {
        const std::string key = entry_key(tree.entries[e]);
        if (tree.entries[e].folder_only) {
            if (!index.folder(key))
                added.push_back(e);
        } else if (const auto r = index.file(key)) {
            pairs.emplace_back(ContentRef{&model.archive.stream, &records[*r], nullptr, nullptr, false},
                               ContentRef{nullptr, nullptr, &tree.root, &tree.entries[e], options.follow});
            // These two lists run parallel to `pairs`, so verdict k leads back to its record and
            // entry.
            pair_records.push_back(*r);
            pair_entries.push_back(e);
        } else {
            added.push_back(e);
        }
    }

    const std::vector<ContentVerdict> verdicts = compare_contents(pairs, options.threads);
    std::vector<size_t> replacement(records.size(), SIZE_MAX);  // per record: the entry replacing it
    bool ok = true;
    for (size_t k = 0; k < pairs.size(); ++k) {
        const ContentVerdict& v = verdicts[k];
        if (!v.failure.what.empty()) {
            report.problem(tree.shown(tree.entries[pair_entries[k]]), v.failure.what, v.failure.reason);
            // The loop goes on, so each unreadable file is reported before the plan is given up.
            // Fates may have changed by then, so a plan that failed here must not be used.
            ok = false;
        } else if (v.same) {
            ++unchanged;
        } else {
            plan.fate[pair_records[k]] = Fate::replace;
            replacement[pair_records[k]] = pair_entries[k];
        }
    }
    if (!ok)
        return false;

    // Replacements are numbered in record order, not in the order of the tree's entries, and
    // additions follow. If records 1 and 3 are replaced and one file is added, their blocks are 0,
    // 1 and 2.
    for (size_t i = 0; i < records.size(); ++i)
        if (replacement[i] != SIZE_MAX) {
            plan.block_of[i] = plan.blocks.size();
            plan.blocks.push_back({replacement[i], records[i].is_stored() ? BlockWant::raw : BlockWant::lzo1x_kept});
        }
    for (const size_t e : added) {
        plan.added.push_back(plan.blocks.size());
        plan.blocks.push_back({e, options.level == CompressionLevel::store ? BlockWant::raw : BlockWant::smaller});
    }
    return true;
}

// `order` lists old block numbers in their new sequence and must name each block exactly once,
// since one left out would be lost. For {2, 0, 1}, old block 2 becomes 0, 0 becomes 1 and 1
// becomes 2.
void reorder_blocks(RewritePlan& plan, std::span<const size_t> order)
{
    std::vector<FreshItem> blocks;
    blocks.reserve(order.size());
    std::vector<size_t> renumber(plan.blocks.size());
    for (const size_t b : order) {
        renumber[b] = blocks.size();
        blocks.push_back(plan.blocks[b]);
    }
    for (size_t& b : plan.block_of)
        if (b != SIZE_MAX)
            b = renumber[b];
    // Only the numbers change, not their sequence, so added records keep their order in the
    // directory wherever their blocks go.
    for (size_t& b : plan.added)
        b = renumber[b];
    plan.blocks = std::move(blocks);
}

size_t count(const RewritePlan& plan, Fate fate)
{
    size_t n = 0;
    for (const Fate f : plan.fate)
        n += f == fate;
    return n;
}

// `made` is indexed by block number and `kept_at` by record number. An empty `kept_at` leaves the
// kept records at their old offsets.
std::vector<RecordFields> new_records(const RewritePlan& plan, const ArchiveModel& model,
                                      std::span<const RecordFields> made, std::span<const uint64_t> kept_at)
{
    const auto& records = model.listing.records;
    std::vector<RecordFields> out;
    out.reserve(records.size() + plan.added.size());
    for (size_t i = 0; i < records.size(); ++i) {
        if (plan.fate[i] == Fate::remove)
            continue;
        RecordFields r = model.fields(i);
        if (plan.fate[i] == Fate::replace) {
            const RecordFields& b = made[plan.block_of[i]];
            // Only the place and sizes come from the new block; the other fields stay the old
            // record's.
            r.data_offset = b.data_offset;
            r.file_size = b.file_size;
            r.stored_size = b.stored_size;
        } else if (!kept_at.empty() && r.data_offset != 0) {
            // An offset of 0 is never moved, and the others must fit in 32 bits.
            r.data_offset = uint32_t(kept_at[i]);
        }
        out.push_back(std::move(r));
    }
    for (const size_t b : plan.added)
        out.push_back(made[b]);
    return out;
}

void report_changes(const RewritePlan& plan, const ArchiveModel& model, const SourceTree& tree,
                    RewriteReport& report)
{
    const auto& records = model.listing.records;
    for (size_t i = 0; i < records.size(); ++i)
        if (plan.fate[i] != Fate::keep)
            report.change(plan.fate[i] == Fate::remove ? RecordChange::removed : RecordChange::replaced,
                          records[i].name);
    for (const size_t b : plan.added)
        report.change(RecordChange::added, tree.entries[plan.blocks[b].entry].name);
}

}  // namespace db0
