// compact and pack --like: a new archive written beside the target, its
// blocks in the original's order (block_layout.h), its directory last.
#include <algorithm>
#include <optional>
#include <unordered_set>

#include "extract/stream_report.h"
#include "pack/archive_file.h"
#include "rewrite/archive_model.h"
#include "rewrite/archive_rewrite.h"
#include "rewrite/block_layout.h"
#include "rewrite/content_check.h"
#include "rewrite/fresh_blocks.h"
#include "rewrite/record_match.h"
#include "rewrite/source_tree.h"

namespace db0 {

namespace {

enum class Fate { keep, replace, remove };

// What the new archive holds, record by record, and where each block's
// bytes come from.
struct RepackPlan {
    std::vector<Fate> fate;            // per original record
    std::vector<size_t> fresh_of;      // per original record: its fresh item, when replaced
    std::vector<size_t> added;         // fresh items of the files added, in name order
    std::vector<FreshItem> items;      // every new block, in the order they are written
    std::vector<LayoutStep> steps;
};

// Lays the kept records' bytes and the new blocks out in the original's
// order; `provisional` are the new blocks of replaced records (by record)
// and of added files (last), numbered as FreshPlace::fresh.
void lay_out(const ArchiveModel& model, std::vector<FreshItem> provisional, RepackPlan& plan)
{
    const auto& records = model.listing.records;
    std::vector<KeptExtent> kept;
    std::vector<FreshPlace> places;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].data_offset == 0)
            continue;
        if (plan.fate[i] == Fate::keep)
            kept.push_back({records[i].data_offset, records[i].stored_size, i});
        else if (plan.fate[i] == Fate::replace)
            places.push_back({records[i].data_offset, plan.fresh_of[i]});
    }
    for (const size_t f : plan.added)
        places.push_back({UINT64_MAX, f});
    plan.steps = plan_layout(std::move(kept), std::move(places));
    // The blocks are made in the order they are written.
    std::vector<size_t> renumber(provisional.size());
    for (LayoutStep& s : plan.steps)
        if (s.fresh) {
            renumber[s.fresh_index] = plan.items.size();
            plan.items.push_back(provisional[s.fresh_index]);
            s.fresh_index = renumber[s.fresh_index];
        }
    for (size_t& f : plan.fresh_of)
        if (f != SIZE_MAX)
            f = renumber[f];
    for (size_t& f : plan.added)
        f = renumber[f];
}

class Repacker {
public:
    Repacker(const ArchiveModel& model, const RepackPlan& plan, const SourceTree* tree, CompressionLevel level,
             bool follow, unsigned threads, RewriteReport& report)
        : model_(model), plan_(plan), tree_(tree), level_(level), follow_(follow), threads_(threads), report_(report)
    {
    }

    // Writes the new archive to `target`. With no new blocks every size is
    // known, and a result past 4 GiB is refused before the file is made.
    bool write(const std::string& target)
    {
        target_ = &target;
        kept_at_.assign(model_.listing.records.size(), 0);
        fresh_specs_.resize(plan_.items.size());
        std::vector<uint8_t> block;
        uint64_t directory_at = 0;
        if (plan_.items.empty()) {
            uint64_t end = ARCHIVE_HEADER_SIZE;
            for (const LayoutStep& s : plan_.steps) {
                place_run(s, end);
                end += s.size;
            }
            if (end > MAX_ARCHIVE_BYTES)
                return fail(target, "refused", past_4_gib(end, true));
            directory_at = end;
            block = rewritten_directory_block(model_, new_records(), directory_bytes);
            if (end + block.size() > MAX_ARCHIVE_BYTES)
                return fail(target, "refused", past_4_gib(end + block.size(), false));
        }
        int error = 0;
        std::optional<ArchiveFile> file(ArchiveFile::create(target, error));
        if (!file->valid())
            return fail(target, "creating the archive", platform::error_text(error));
        file_ = &*file;
        std::optional<FreshBlocks> fresh;
        if (!plan_.items.empty())
            fresh.emplace(tree_->root, tree_->entries, plan_.items, level_, follow_, threads_);
        if (!append(archive_header_bytes({model_.layout.header_word, uint32_t(directory_at)})))
            return false;
        for (const LayoutStep& s : plan_.steps)
            if (!(s.fresh ? write_fresh(*fresh, s.fresh_index) : copy_run(s)))
                return false;

        if (block.empty()) {
            directory_at = file_->position();
            block = rewritten_directory_block(model_, new_records(), directory_bytes);
            if (directory_at + block.size() > MAX_ARCHIVE_BYTES)
                return fail(target, "refused", past_4_gib(directory_at + block.size(), false));
            if (!append(block) ||
                !check(file_->write_at(0, archive_header_bytes({model_.layout.header_word, uint32_t(directory_at)}))))
                return false;
        } else if (!append(block)) {
            return false;
        }
        directory_stream_bytes = block.size() - BLOCK_HEADER_SIZE;
        if (!check(file_->commit()))
            return false;
        archive_bytes = directory_at + block.size();
        return true;
    }

    size_t directory_bytes = 0;
    size_t directory_stream_bytes = 0;
    uint64_t archive_bytes = 0;

private:
    // The kept records of run `s`, copied to `at`, move with it.
    void place_run(const LayoutStep& s, uint64_t at)
    {
        for (const size_t r : s.records)
            kept_at_[r] = at + (model_.listing.records[r].data_offset - s.offset);
    }

    bool copy_run(const LayoutStep& s)
    {
        const uint64_t at = file_->position();
        if (at + s.size > MAX_ARCHIVE_BYTES)
            return fail(*target_, "refused", past_4_gib(at + s.size, true));
        place_run(s, at);
        return check(file_->append_copy(model_.archive.stream, s.offset, s.size));
    }

    bool write_fresh(FreshBlocks& fresh, size_t i)
    {
        const PackEntry& e = tree_->entries[plan_.items[i].entry];
        const uint64_t at = file_->position();
        FreshBlock b;
        EntryFailure failure;
        const int err = fresh.next(i, [&](std::span<const uint8_t> bytes) { return file_->append(bytes); }, b,
                                   failure);
        if (err < 0)
            return fail(tree_->shown(e), failure.what, failure.reason);
        if (!check(err))
            return false;
        if (at + b.stored_size > MAX_ARCHIVE_BYTES)
            return fail(*target_, "refused", past_4_gib(at + b.stored_size, true));
        if (!b.warning.empty())
            report_.warning(tree_->shown(e), "warning", b.warning);
        fresh_specs_[i] = {e.name, uint32_t(at), uint32_t(e.size), uint32_t(b.stored_size)};
        return true;
    }

    std::vector<RecordFields> new_records() const
    {
        const auto& records = model_.listing.records;
        std::vector<RecordFields> out;
        for (size_t i = 0; i < records.size(); ++i) {
            if (plan_.fate[i] == Fate::remove)
                continue;
            RecordFields r = model_.fields(i);
            if (plan_.fate[i] == Fate::replace) {
                const RecordFields& f = fresh_specs_[plan_.fresh_of[i]];
                r.data_offset = f.data_offset;
                r.file_size = f.file_size;
                r.stored_size = f.stored_size;
            } else if (r.data_offset != 0) {
                r.data_offset = uint32_t(kept_at_[i]);
            }
            out.push_back(std::move(r));
        }
        for (const size_t f : plan_.added)
            out.push_back(fresh_specs_[f]);
        return out;
    }

    bool append(std::span<const uint8_t> bytes) { return check(file_->append(bytes)); }

    bool check(int err)
    {
        return err == 0 || fail(*target_, "writing the archive", platform::error_text(err));
    }

    bool fail(const std::string& subject, std::string_view what, std::string_view reason)
    {
        report_.problem(subject, what, reason);
        return false;
    }

    const ArchiveModel& model_;
    const RepackPlan& plan_;
    const SourceTree* tree_;
    CompressionLevel level_;
    bool follow_;
    unsigned threads_;
    RewriteReport& report_;
    ArchiveFile* file_ = nullptr;
    const std::string* target_ = nullptr;
    std::vector<uint64_t> kept_at_;        // per record: its new data_offset
    std::vector<RecordFields> fresh_specs_;  // per fresh item
};

bool load_undamaged(const std::string& path, ArchiveModel& model, RewriteReport& report)
{
    int error = 0;
    if (!load_model(path, model, error)) {
        report.problem(path, "opening the archive", platform::error_text(error));
        return false;
    }
    if (!model.damage.empty()) {
        report.problem(path, "refused", damaged_directory_reason(model));
        return false;
    }
    // Copied as it reads, such a record would come out as zeros written
    // out in full, as long as it claims to be.
    for (const DirectoryRecord& r : model.listing.records)
        if (r.data_offset != 0 && uint64_t(r.data_offset) + r.stored_size > model.archive.file_bytes) {
            report.problem(path, "refused",
                           "the stored bytes of " + printable(r.name) + " run past the end of the archive (damaged; "
                           "db0 verify lists such records)");
            return false;
        }
    return true;
}

void report_changes(const ArchiveModel& model, const RepackPlan& plan, const SourceTree* tree,
                    RewriteReport& report)
{
    const auto& records = model.listing.records;
    for (size_t i = 0; i < records.size(); ++i)
        if (plan.fate[i] != Fate::keep)
            report.change(plan.fate[i] == Fate::remove ? RecordChange::removed : RecordChange::replaced,
                          records[i].name);
    for (const size_t f : plan.added)
        report.change(RecordChange::added, tree->entries[plan.items[f].entry].name);
}

// The folders a tree holds, by key: every folder above a file, and every
// empty one.
std::unordered_set<std::string> folders_of(const std::vector<PackEntry>& entries)
{
    std::unordered_set<std::string> folders = {""};
    for (const PackEntry& e : entries) {
        const std::string key = entry_key(e);
        if (e.folder_only)
            folders.insert(key);
        for (size_t cut = key.find(NAME_SEPARATOR); cut != std::string::npos;
             cut = key.find(NAME_SEPARATOR, cut + 1))
            folders.insert(key.substr(0, cut));
    }
    return folders;
}

}  // namespace

CompactResult compact_archive(const CompactOptions& options, RewriteReport& report)
{
    CompactResult result;
    ArchiveModel model;
    if (!load_undamaged(options.archive, model, report))
        return result;
    RepackPlan plan;
    plan.fate.assign(model.listing.records.size(), Fate::keep);
    plan.fresh_of.assign(model.listing.records.size(), SIZE_MAX);
    lay_out(model, {}, plan);
    Repacker repacker(model, plan, nullptr, CompressionLevel::fast, false, 1, report);
    const std::string& target = options.output.empty() ? options.archive : options.output;
    if (!repacker.write(target))
        return result;
    result.written = true;
    result.bytes_before = model.archive.file_bytes;
    result.bytes_after = repacker.archive_bytes;
    result.dead_bytes = model.layout.dead_bytes;
    result.records = model.listing.records.size();
    return result;
}

PackLikeResult pack_like(const PackLikeOptions& options, RewriteReport& report)
{
    PackLikeResult result;
    ArchiveModel model;
    if (!load_undamaged(options.original, model, report))
        return result;
    std::optional<platform::FileId> skip;
    if (platform::FileInfo target; platform::path_info(options.archive, target) == 0) {
        if (target.kind == platform::FileKind::folder) {
            report.problem(options.archive, "creating the archive", platform::error_text(EISDIR));
            return result;
        }
        skip = target.id;
    }
    SourceTree tree;
    if (!scan_source(options.source, skip, options.follow, options.names, report, tree))
        return result;

    const auto& records = model.listing.records;
    std::vector<bool> eligible(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        eligible[i] = records[i].data_offset != 0;
    const RecordIndex index(records, eligible, options.names);
    NameDecoder decoder(options.names);
    std::unordered_set<std::string> files;
    const std::unordered_set<std::string> folders = folders_of(tree.entries);
    std::vector<ContentPair> pairs;
    std::vector<size_t> added_entries;
    for (size_t e = 0; e < tree.entries.size(); ++e) {
        const std::string key = entry_key(tree.entries[e]);
        if (tree.entries[e].folder_only) {
            if (!index.folder(key))
                added_entries.push_back(e);
            continue;
        }
        files.insert(key);
        if (const auto r = index.file(key))
            pairs.push_back({*r, e});
        else
            added_entries.push_back(e);
    }

    RepackPlan plan;
    plan.fate.assign(records.size(), Fate::keep);
    plan.fresh_of.assign(records.size(), SIZE_MAX);
    const Fate missing = options.keep_missing ? Fate::keep : Fate::remove;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].data_offset == 0)
            continue;
        const ExtractedPath p = extracted_path(decoder, records[i].name);
        if (p.kind == ExtractedPath::file && !files.contains(p.key))
            plan.fate[i] = missing;
        else if (p.kind == ExtractedPath::folder && !folders.contains(p.key))
            plan.fate[i] = missing;
    }
    const std::vector<ContentVerdict> verdicts =
        check_contents(model.archive.stream, records, tree.root, tree.entries, pairs, options.follow, options.threads);
    std::vector<FreshItem> provisional;
    bool ok = true;
    for (size_t k = 0; k < pairs.size(); ++k) {
        const ContentVerdict& v = verdicts[k];
        const size_t r = pairs[k].record;
        if (!v.failure.what.empty()) {
            report.problem(tree.shown(tree.entries[pairs[k].entry]), v.failure.what, v.failure.reason);
            ok = false;
        } else if (!v.same) {
            plan.fate[r] = Fate::replace;
            plan.fresh_of[r] = provisional.size();
            provisional.push_back(
                {pairs[k].entry, records[r].is_stored() ? BlockWant::raw : BlockWant::lzo1x_kept});
        }
    }
    if (!ok)
        return result;
    for (const size_t e : added_entries) {
        plan.added.push_back(provisional.size());
        provisional.push_back({e, options.level == CompressionLevel::store ? BlockWant::raw : BlockWant::smaller});
    }
    lay_out(model, std::move(provisional), plan);

    Repacker repacker(model, plan, &tree, options.level, options.follow, options.threads, report);
    if (!repacker.write(options.archive))
        return result;
    result.written = true;
    for (size_t i = 0; i < records.size(); ++i) {
        if (plan.fate[i] == Fate::replace)
            ++result.replaced;
        else if (plan.fate[i] == Fate::remove)
            ++result.removed;
        else if (records[i].data_offset != 0)
            ++result.copied;
    }
    result.added = plan.added.size();
    result.archive_bytes = repacker.archive_bytes;
    result.directory_bytes = repacker.directory_bytes;
    result.directory_stream_bytes = repacker.directory_stream_bytes;
    report_changes(model, plan, &tree, report);
    return result;
}

}  // namespace db0
