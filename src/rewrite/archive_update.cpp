#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "format/record_contents.h"
#include "format/update_trailer.h"
#include "names/name_codepage.h"
#include "rewrite/archive_backup.h"
#include "rewrite/archive_model.h"
#include "rewrite/archive_rewrite.h"
#include "rewrite/fresh_blocks.h"
#include "rewrite/in_place_writer.h"
#include "rewrite/rewrite_plan.h"
#include "rewrite/source_tree.h"
#include "rewrite/update_warnings.h"
#include "select/record_selection.h"

namespace db0 {

namespace {

// No coded symbol is longer than 20 bits (the code tree's root weight stays
// below 2^15, and a leaf that deep needs a Fibonacci-like run of weights
// above it), and a match codes at least 3 bytes in at most 34 bits, so the
// coded directory is never longer than 3 bytes per byte.
uint64_t coded_bound(uint64_t directory_bytes)
{
    return 3 * directory_bytes + 64;
}

class Updater {
public:
    Updater(const UpdateOptions& options, RewriteReport& report) : options_(options), report_(report) {}

    UpdateResult run()
    {
        if (!open() || !scan() || !choose_removals() || !match_files() || stopped())
            return result_;
        warn_of_unmatched(model_, plan_, tree_, options_, result_.unchanged, report_);
        result_.replaced = count(plan_, Fate::replace);
        result_.added = plan_.added.size();
        result_.removed = count(plan_, Fate::remove);
        if (result_.replaced + result_.added + result_.removed == 0) {
            // Nothing to change: the archive stays as it is, byte for byte.
            result_.done = true;
            result_.archive_bytes = old_size_;
            return result_;
        }
        // Past every byte a reader of the old archive reaches.
        start_ = std::max({old_size_, model_.reach_end, uint64_t(ARCHIVE_HEADER_SIZE)});
        if (!check_size())
            return result_;
        if (options_.dry_run) {
            report_changes(plan_, model_, tree_, report_);
            result_.done = true;
            return result_;
        }
        if (options_.backup && !back_up())
            return result_;
        if (write())
            report_changes(plan_, model_, tree_, report_);
        return result_;
    }

private:
    bool open()
    {
        int error = 0;
        if (!load_model(options_.archive, model_, error))
            return fail(options_.archive, "opening the archive", platform::error_text(error));
        old_size_ = model_.archive.file_bytes;
        // A file cut short is damaged as a whole: --force takes what of
        // it can be read. One of another kind is never taken.
        if (const auto no_archive = verdict_finding(model_.archive)) {
            if (options_.force && model_.archive.verdict.kind == ArchiveVerdict::Kind::cut_short)
                report_.warning(no_archive->subject, no_archive->what, no_archive->reason);
            else if (model_.archive.verdict.kind == ArchiveVerdict::Kind::cut_short)
                return fail(no_archive->subject, no_archive->what, no_archive->reason + "; --force updates it");
            else
                return fail(no_archive->subject, no_archive->what, no_archive->reason);
        }
        if (!model_.damage.empty()) {
            if (!options_.force)
                return fail(options_.archive, "refused", damaged_directory_reason(model_) + "; --force updates it");
            for (const Finding& f : model_.damage)
                report_.warning(f.subject, f.what, f.reason);
        }
        if (!header_word_is_free(model_, report_))
            return false;
        chain_ = read_version_chain(model_.archive.stream, old_size_, model_.archive.header.directory_offset);
        platform::FileInfo info;
        if (const int err = platform::path_info(options_.archive, info); err != 0)
            return fail(options_.archive, "opening the archive", platform::error_text(err));
        archive_id_ = info.id;
        if (lies_inside(options_.archive, options_.source))
            return fail(options_.archive, "refused", "the archive lies inside " + options_.source +
                                                         ", whose files would go into it");
        if (options_.dry_run)
            return true;
        file_ = open_in_place(options_.archive, info, report_);
        return file_.valid();
    }

    bool scan()
    {
        if (!scan_source(options_.source, archive_id_, false, options_.names, report_, tree_))
            return false;
        // Only files replace or add records; empty folders add nothing.
        std::erase_if(tree_.entries, [](const PackEntry& e) { return e.folder_only; });
        return true;
    }

    // Patterns match names as they read in the code page, as db0 unpack's do.
    bool matches_removal(std::string_view name, std::vector<size_t>* counts)
    {
        if (options_.names != Codepage::bytes) {
            shown_ = join_components(decoder_.decode(name).components);
            name = shown_;
        }
        bool hit = false;
        for (size_t i = 0; i < options_.remove.size(); ++i)
            if (pattern_selects(options_.remove[i], name)) {
                hit = true;
                if (counts == nullptr)
                    return true;
                ++(*counts)[i];
            }
        return hit;
    }

    // The records' names as patterns match them, for the message of one
    // that matches none.
    std::vector<std::string> shown_names()
    {
        std::vector<std::string> names;
        for (const DirectoryRecord& r : model_.listing.records)
            names.push_back(options_.names == Codepage::bytes ? std::string(r.name)
                                                              : join_components(decoder_.decode(r.name).components));
        return names;
    }

    bool choose_removals()
    {
        const auto& records = model_.listing.records;
        plan_ = keep_every_record(records.size());
        std::vector<size_t> counts(options_.remove.size());
        for (size_t i = 0; i < records.size(); ++i)
            if (matches_removal(records[i].name, &counts))
                plan_.fate[i] = Fate::remove;
        bool ok = true;
        for (size_t i = 0; i < counts.size(); ++i)
            if (counts[i] == 0)
                ok = fail(options_.remove[i], "selecting records", no_match_reason(shown_names(), options_.remove[i]));
        // A file whose name a pattern removes does not come back.
        std::erase_if(tree_.entries, [&](const PackEntry& e) { return matches_removal(e.name, nullptr); });
        return ok;
    }

    // The blocks are written in plan_files' order: the replaced records' in
    // directory order, then the files added.
    bool match_files()
    {
        const PlanOptions o{options_.names, options_.level, false, options_.threads};
        return plan_files(plan_, model_, tree_, o, report_, result_.unchanged);
    }

    // Refuses, before anything is written, a result past 4 GiB. The new
    // blocks' sizes are taken at their worst; only when that does not fit
    // are the files compressed once to measure them.
    bool check_size()
    {
        uint64_t end = start_;
        std::vector<RecordFields> blocks;
        for (const FreshItem& item : plan_.blocks) {
            const PackEntry& e = tree_.entries[item.entry];
            end += item.want == BlockWant::raw ? e.size : lzo1x_worst_case(e.size);
            blocks.push_back({e.name, 0, uint32_t(e.size), uint32_t(e.size)});
        }
        end += BLOCK_HEADER_SIZE + coded_bound(directory_length(model_, new_records(plan_, model_, blocks))) +
               UPDATE_TRAILER_SIZE;
        if (end <= MAX_ARCHIVE_BYTES)
            return true;
        uint64_t at = start_;
        FreshBlocks fresh(tree_.root, tree_.entries, plan_.blocks, options_.level, false, options_.threads);
        for (size_t i = 0; i < plan_.blocks.size(); ++i) {
            FreshBlock b;
            EntryFailure failure;
            if (fresh.next(i, [](std::span<const uint8_t>) { return 0; }, b, failure) != 0)
                return fail(tree_.shown(tree_.entries[plan_.blocks[i].entry]), failure.what, failure.reason);
            blocks[i].data_offset = uint32_t(std::min<uint64_t>(at, UINT32_MAX));
            blocks[i].stored_size = uint32_t(b.stored_size);
            at += b.stored_size;
        }
        size_t directory_bytes = 0;
        end = at + rewritten_directory_block(model_, new_records(plan_, model_, blocks), directory_bytes).size() +
              UPDATE_TRAILER_SIZE;
        if (end <= MAX_ARCHIVE_BYTES && directory_bytes <= UINT32_MAX)
            return true;
        return fail(options_.archive, "refused", past_4_gib(end, false));
    }

    bool write()
    {
        InPlaceWriter w(file_, old_size_, start_, options_.faults);
        FreshBlocks fresh(tree_.root, tree_.entries, plan_.blocks, options_.level, false, options_.threads);
        std::vector<RecordFields> blocks;
        PackProgress progress = progress_of(plan_.blocks, tree_.entries);
        int err = w.extend();
        for (size_t i = 0; err == 0 && i < plan_.blocks.size(); ++i) {
            const PackEntry& e = tree_.entries[plan_.blocks[i].entry];
            report_next(progress, e.name, e.size, report_);
            const uint64_t at = w.end();
            FreshBlock b;
            EntryFailure failure;
            err = fresh.next(i, [&](std::span<const uint8_t> bytes) { return w.append(bytes); }, b, failure);
            if (err < 0)
                return roll_back(w, tree_.shown(e), failure.what, failure.reason);
            if (err == 0 && at + b.stored_size > MAX_ARCHIVE_BYTES)
                return roll_back(w, options_.archive, "refused", past_4_gib(at + b.stored_size, true));
            if (!b.warning.empty())
                report_.warning(tree_.shown(e), "warning", b.warning);
            blocks.push_back({e.name, uint32_t(at), uint32_t(e.size), uint32_t(b.stored_size)});
        }
        if (err != 0)
            return write_failed(w, err);
        report_last(progress, report_);

        const std::vector<RecordFields> records = new_records(plan_, model_, blocks);
        const uint64_t directory_at = w.end();
        const std::vector<uint8_t> block = rewritten_directory_block(model_, records, result_.directory_bytes);
        result_.directory_stream_bytes = block.size() - BLOCK_HEADER_SIZE;
        const std::array<uint8_t, UPDATE_TRAILER_SIZE> trailer = update_trailer_bytes(trailer_for(directory_at));
        if (directory_at + block.size() + trailer.size() > MAX_ARCHIVE_BYTES)
            return roll_back(w, options_.archive, "refused",
                             past_4_gib(directory_at + block.size() + trailer.size(), false));
        if ((err = w.append(block)) != 0 || (err = w.append(trailer)) != 0 || (err = w.flush()) != 0)
            return write_failed(w, err);

        // Until this write the old directory is the one every reader finds.
        bool settled = true;
        if ((err = w.switch_directory(uint32_t(directory_at), model_.archive.header.directory_offset, settled)) != 0) {
            if (!settled)
                return fail(options_.archive, failed_step(err), unsettled_header(err));
            return write_failed(w, err);
        }
        result_.done = true;
        result_.appended = w.end() - old_size_;
        result_.archive_bytes = w.end();
        return true;
    }

    bool write_failed(InPlaceWriter& w, int err)
    {
        return roll_back(w, options_.archive, failed_step(err), platform::error_text(err));
    }

    // An interruption before anything is written (the comparisons it cut
    // short mean nothing).
    bool stopped() { return platform::check_interruption() != 0 && !report_stop(); }

    bool report_stop()
    {
        return fail(options_.archive, "stopped",
                    platform::error_text(platform::INTERRUPTED) + "; the archive is as it was");
    }

    bool back_up()
    {
        std::string kept_as;
        if (const int err = backup_archive(file_, options_.archive, kept_as); err != 0)
            return err == platform::INTERRUPTED ? report_stop()
                                                : fail(options_.archive, "keeping a backup", platform::error_text(err));
        report_.note(options_.archive, "backup", "kept as " + kept_as);
        return true;
    }

    // What lets db0 revert make the version before this update current
    // again: written after the new directory, it ends the file.
    UpdateTrailer trailer_for(uint64_t directory_at) const
    {
        UpdateTrailer t = trailer_after(chain_, model_.archive.header.directory_offset, old_size_,
                                        uint32_t(directory_at));
        t.time = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
        t.replaced = uint32_t(result_.replaced);
        t.added = uint32_t(result_.added);
        t.removed = uint32_t(result_.removed);
        return t;
    }

    bool roll_back(InPlaceWriter& w, const std::string& subject, std::string_view what, std::string_view reason)
    {
        const int err = w.cut_back();
        std::string said(reason);
        said += err == 0 ? "; the archive is as it was"
                         : "; the archive reads as it was, with unread bytes left at its end (cutting them off: " +
                               platform::error_text(err) + ")";
        return fail(subject, what, said);
    }

    bool fail(const std::string& subject, std::string_view what, std::string_view reason)
    {
        report_.problem(subject, what, reason);
        return false;
    }

    const UpdateOptions& options_;
    RewriteReport& report_;
    ArchiveModel model_;
    VersionChain chain_;
    platform::FileId archive_id_;
    platform::File file_;
    uint64_t old_size_ = 0;
    uint64_t start_ = 0;
    SourceTree tree_;
    NameDecoder decoder_{options_.names};
    std::string shown_;
    RewritePlan plan_;
    UpdateResult result_;
};

}  // namespace

const char* change_name(RecordChange change)
{
    switch (change) {
    case RecordChange::replaced:
        return "replaced";
    case RecordChange::added:
        return "added";
    case RecordChange::removed:
        return "removed";
    }
    return "?";
}

UpdateResult update_archive(const UpdateOptions& options, RewriteReport& report)
{
    return Updater(options, report).run();
}

}  // namespace db0
