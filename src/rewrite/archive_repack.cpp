// compact and pack --like: a new archive written beside the target, its
// blocks in the original's order (block_layout.h), its directory last.
#include <algorithm>
#include <optional>
#include <unordered_set>

#include "format/update_trailer.h"
#include "textout/diagnostics.h"
#include "pack/archive_file.h"
#include "pack/archive_target.h"
#include "rewrite/archive_model.h"
#include "rewrite/archive_rewrite.h"
#include "rewrite/block_layout.h"
#include "rewrite/fresh_blocks.h"
#include "rewrite/record_match.h"
#include "rewrite/rewrite_plan.h"
#include "rewrite/source_tree.h"

namespace db0 {

namespace {

// The most copied at once, between two reports of the progress.
constexpr uint64_t COPY_PIECE = uint64_t(64) << 20;

// Lays the kept records' bytes and the new blocks out in the original's
// order (block_layout.h), and puts the plan's blocks in that order.
std::vector<LayoutStep> lay_out(const ArchiveModel& model, RewritePlan& plan)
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
            places.push_back({records[i].data_offset, plan.block_of[i]});
    }
    for (const size_t b : plan.added)
        places.push_back({UINT64_MAX, b});
    std::vector<LayoutStep> steps = plan_layout(std::move(kept), std::move(places));
    std::vector<size_t> order;
    for (LayoutStep& s : steps)
        if (s.fresh) {
            order.push_back(s.fresh_index);
            s.fresh_index = order.size() - 1;
        }
    reorder_blocks(plan, order);
    return steps;
}

class Repacker {
public:
    // `steps` lay out the plan's blocks (lay_out); `tree` holds the files
    // they are made from (none when there are none).
    Repacker(const ArchiveModel& model, const RewritePlan& plan, std::vector<LayoutStep> steps, const SourceTree* tree,
             CompressionLevel level, bool follow, unsigned threads, RewriteReport& report)
        : model_(model), plan_(plan), steps_(std::move(steps)), tree_(tree), level_(level), follow_(follow),
          threads_(threads), report_(report)
    {
    }

    // Writes the new archive to `target`, all but putting it in place
    // (commit()). With no new blocks every size is known, and a result
    // past 4 GiB is refused before the file is made.
    bool write(const std::string& target)
    {
        target_ = &target;
        kept_at_.assign(model_.listing.records.size(), 0);
        fresh_fields_.resize(plan_.blocks.size());
        std::vector<uint8_t> block;
        uint64_t directory_at = 0;
        if (plan_.blocks.empty()) {
            uint64_t end = ARCHIVE_HEADER_SIZE;
            for (const LayoutStep& s : steps_) {
                place_run(s, end);
                end += s.size;
            }
            if (end > MAX_ARCHIVE_BYTES)
                return fail(target, "refused", past_4_gib(end, true));
            directory_at = end;
            block = rewritten_directory_block(model_, new_records(plan_, model_, fresh_fields_, kept_at_), directory_bytes);
            if (end + block.size() > MAX_ARCHIVE_BYTES)
                return fail(target, "refused", past_4_gib(end + block.size(), false));
        }
        int error = 0;
        file_.emplace(ArchiveFile::create(target, error));
        if (!file_->valid())
            return fail(target, "creating the archive", platform::error_text(error));
        std::optional<FreshBlocks> fresh;
        if (!plan_.blocks.empty())
            fresh.emplace(tree_->root, tree_->entries, plan_.blocks, level_, follow_, threads_);
        if (!append(archive_header_bytes({model_.layout.header_word, uint32_t(directory_at)})))
            return false;
        count_steps();
        for (const LayoutStep& s : steps_)
            if (!(s.fresh ? write_fresh(*fresh, s.fresh_index) : copy_run(s)))
                return false;
        report_last(progress_, report_);

        if (block.empty()) {
            directory_at = file_->position();
            block = rewritten_directory_block(model_, new_records(plan_, model_, fresh_fields_, kept_at_), directory_bytes);
            if (directory_at + block.size() > MAX_ARCHIVE_BYTES)
                return fail(target, "refused", past_4_gib(directory_at + block.size(), false));
            if (!append(block) ||
                !check(file_->write_at(0, archive_header_bytes({model_.layout.header_word, uint32_t(directory_at)}))))
                return false;
        } else if (!append(block)) {
            return false;
        }
        directory_stream_bytes = block.size() - BLOCK_HEADER_SIZE;
        archive_bytes = directory_at + block.size();
        return true;
    }

    // Puts the archive written in the target's place.
    bool commit() { return check(file_->commit()); }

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

    // What the steps write: every record placed, and the bytes copied or
    // the files' bytes of the new blocks.
    void count_steps()
    {
        for (const LayoutStep& s : steps_) {
            progress_.files_total += s.fresh ? 1 : s.records.size();
            progress_.bytes_total += s.fresh ? tree_->entries[plan_.blocks[s.fresh_index].entry].size : s.size;
        }
    }

    bool copy_run(const LayoutStep& s)
    {
        const uint64_t at = file_->position();
        if (at + s.size > MAX_ARCHIVE_BYTES)
            return fail(*target_, "refused", past_4_gib(at + s.size, true));
        place_run(s, at);
        // In pieces, so that the progress goes on through a long run: each
        // tells the record it starts in.
        const auto& records = model_.listing.records;
        const size_t before = progress_.files_done;
        size_t k = 0;
        for (uint64_t done = 0; done < s.size;) {
            while (k + 1 < s.records.size() && records[s.records[k + 1]].data_offset <= s.offset + done)
                ++k;
            const uint64_t n = std::min<uint64_t>(s.size - done, COPY_PIECE);
            progress_.files_done = before + k;
            report_next(progress_, records[s.records[k]].name, n, report_);
            if (!check(file_->append_copy(model_.archive.stream, s.offset + done, n)))
                return false;
            done += n;
        }
        progress_.files_done = before + s.records.size();
        return true;
    }

    bool write_fresh(FreshBlocks& fresh, size_t i)
    {
        const PackEntry& e = tree_->entries[plan_.blocks[i].entry];
        report_next(progress_, e.name, e.size, report_);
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
        fresh_fields_[i] = {e.name, uint32_t(at), uint32_t(e.size), uint32_t(b.stored_size)};
        return true;
    }

    bool append(std::span<const uint8_t> bytes) { return check(file_->append(bytes)); }

    bool check(int err)
    {
        if (err == 0)
            return true;
        const ArchiveFile::Failure f = file_->failure();
        return fail(*target_, f.what, f.reason);
    }

    bool fail(const std::string& subject, std::string_view what, std::string_view reason)
    {
        report_.problem(subject, what, reason);
        return false;
    }

    const ArchiveModel& model_;
    const RewritePlan& plan_;
    std::vector<LayoutStep> steps_;
    const SourceTree* tree_;
    CompressionLevel level_;
    bool follow_;
    unsigned threads_;
    RewriteReport& report_;
    std::optional<ArchiveFile> file_;
    const std::string* target_ = nullptr;
    PackProgress progress_;
    std::vector<uint64_t> kept_at_;        // per record: its new data_offset
    std::vector<RecordFields> fresh_fields_;  // per block of the plan
};

bool load_undamaged(const std::string& path, ArchiveModel& model, RewriteReport& report)
{
    int error = 0;
    if (!load_model(path, model, error)) {
        report.problem(path, "opening the archive", platform::error_text(error));
        return false;
    }
    if (const auto no_archive = verdict_finding(model.archive)) {
        report.problem(no_archive->subject, no_archive->what, no_archive->reason);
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

// The paths a tree holds, by key: its files; every folder above a file,
// and every empty one.
struct TreePaths {
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> folders = {""};
};

TreePaths paths_of(const std::vector<PackEntry>& entries)
{
    TreePaths paths;
    for (const PackEntry& e : entries) {
        const std::string key = entry_key(e);
        (e.folder_only ? paths.folders : paths.files).insert(key);
        for (size_t cut = key.find(NAME_SEPARATOR); cut != std::string::npos;
             cut = key.find(NAME_SEPARATOR, cut + 1))
            paths.folders.insert(key.substr(0, cut));
    }
    return paths;
}

// The kept records that the extractor writes whose file (or folder, for a
// name ending in a backslash) the tree lacks.
std::vector<size_t> missing_records(const RewritePlan& plan, const ArchiveModel& model, const SourceTree& tree,
                                    Codepage names)
{
    const auto& records = model.listing.records;
    const TreePaths paths = paths_of(tree.entries);
    NameDecoder decoder(names);
    std::vector<size_t> missing;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].data_offset == 0 || plan.fate[i] != Fate::keep)
            continue;
        const ExtractedPath p = extracted_path(decoder, records[i].name);
        if ((p.kind == ExtractedPath::file && !paths.files.contains(p.key)) ||
            (p.kind == ExtractedPath::folder && !paths.folders.contains(p.key)))
            missing.push_back(i);
    }
    return missing;
}

// Drops the records whose file is gone, keeps them, or refuses the pack
// when there are any, as `missing` says.
bool settle_missing(RewritePlan& plan, const ArchiveModel& model, const SourceTree& tree,
                    const PackLikeOptions& options, RewriteReport& report)
{
    if (options.missing == MissingRecords::keep)
        return true;
    const std::vector<size_t> gone = missing_records(plan, model, tree, options.names);
    if (gone.empty())
        return true;
    if (options.missing == MissingRecords::drop) {
        for (const size_t i : gone)
            plan.fate[i] = Fate::remove;
        return true;
    }
    const std::string first = printable(model.listing.records[gone.front()].name);
    const std::string how_many =
        gone.size() == 1 ? "1 of its records has no file in " + options.source + " (" + first + ")"
                         : std::to_string(gone.size()) + " of its records have no file in " + options.source +
                               " (the first: " + first + ")";
    report.problem(options.original, "refused", how_many + ": --drop-missing drops them, --keep-missing keeps them");
    return false;
}

// Where compact writes: in place (no output, or the archive itself named),
// or a new file that check_target() allows.
bool compact_target(const CompactOptions& options, bool& in_place, RewriteReport& report)
{
    platform::FileInfo archive, output;
    in_place = options.output.empty() ||
               (platform::path_info(options.archive, archive) == 0 &&
                platform::path_info(options.output, output) == 0 && archive.id == output.id);
    if (!in_place) {
        std::optional<platform::FileId> existing;
        return check_target(options.output, {options.force, "it exists", {}}, report, existing);
    }
    if (platform::path_info(options.archive, archive) == 0 && archive.read_only) {
        report.problem(options.archive, "refused", READ_ONLY_ARCHIVE);
        return false;
    }
    return true;
}

// What a pack --like that wrote its archive tells.
PackLikeResult written_like(const ArchiveModel& model, const RewritePlan& plan, const Repacker& repacker)
{
    PackLikeResult result;
    result.written = true;
    const auto& records = model.listing.records;
    for (size_t i = 0; i < records.size(); ++i)
        result.copied += plan.fate[i] == Fate::keep && records[i].data_offset != 0;
    result.replaced = count(plan, Fate::replace);
    result.added = plan.added.size();
    result.removed = count(plan, Fate::remove);
    result.archive_bytes = repacker.archive_bytes;
    result.directory_bytes = repacker.directory_bytes;
    result.directory_stream_bytes = repacker.directory_stream_bytes;
    return result;
}

}  // namespace

CompactResult compact_archive(const CompactOptions& options, RewriteReport& report)
{
    CompactResult result;
    ArchiveModel model;
    bool in_place = false;
    if (!load_undamaged(options.archive, model, report) || !compact_target(options, in_place, report))
        return result;
    // Read while the archive is still the one opened.
    const VersionChain chain =
        read_version_chain(model.archive.stream, model.archive.file_bytes, model.archive.header.directory_offset);
    const size_t earlier_versions = chain.versions.empty() ? 0 : chain.versions.size() - 1;
    RewritePlan plan = keep_every_record(model.listing.records.size());
    std::vector<LayoutStep> steps = lay_out(model, plan);
    Repacker repacker(model, plan, std::move(steps), nullptr, CompressionLevel::fast, false, 1, report);
    const std::string& target = in_place ? options.archive : options.output;
    if (!repacker.write(target))
        return result;
    // Closed before the rename, which Windows refuses over an open file.
    model.archive.stream = ArchiveStream();
    if (!repacker.commit())
        return result;
    result.written = true;
    result.in_place = in_place;
    result.bytes_before = model.archive.file_bytes;
    result.bytes_after = repacker.archive_bytes;
    result.dead_bytes = model.layout.dead_bytes;
    result.records = model.listing.records.size();
    result.earlier_versions = earlier_versions;
    return result;
}

PackLikeResult pack_like(const PackLikeOptions& options, RewriteReport& report)
{
    ArchiveModel model;
    if (!load_undamaged(options.original, model, report))
        return {};
    platform::FileInfo original, target;
    const bool replaces_original = platform::path_info(options.original, original) == 0 &&
                                   platform::path_info(options.archive, target) == 0 && original.id == target.id;
    const TargetRules rules{options.force, replaces_original ? "it is the --like original" : "it exists",
                            update_instead(options.archive, options.source)};
    std::optional<platform::FileId> skip;
    SourceTree tree;
    if (!check_target(options.archive, rules, report, skip) ||
        !scan_source(options.source, skip, options.follow, options.names, report, tree))
        return {};

    RewritePlan plan = keep_every_record(model.listing.records.size());
    size_t unchanged = 0;
    if (!plan_files(plan, model, tree, {options.names, options.level, options.follow, options.threads}, report,
                    unchanged) ||
        !settle_missing(plan, model, tree, options, report))
        return {};

    std::vector<LayoutStep> steps = lay_out(model, plan);
    Repacker repacker(model, plan, std::move(steps), &tree, options.level, options.follow, options.threads, report);
    if (!repacker.write(options.archive))
        return {};
    // Closed before the rename, which Windows refuses over an open file.
    model.archive.stream = ArchiveStream();
    if (!repacker.commit())
        return {};
    report_changes(plan, model, tree, report);
    return written_like(model, plan, repacker);
}

}  // namespace db0
