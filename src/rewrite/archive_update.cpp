#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>

#include "format/record_contents.h"
#include "format/update_trailer.h"
#include "names/name_codepage.h"
#include "pack/archive_target.h"
#include "rewrite/archive_backup.h"
#include "rewrite/archive_model.h"
#include "rewrite/archive_rewrite.h"
#include "rewrite/in_place_writer.h"
#include "rewrite/rewrite_plan.h"
#include "rewrite/source_blocks.h"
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

// The most the stored bytes of `item` can take.
uint64_t stored_bound(const SourceItem& item)
{
    const ContentRef& c = item.content;
    if (!c.is_record() && c.entry == nullptr)
        return 0;
    const uint64_t file = c.size_bound();
    if (item.want == BlockWant::raw)
        return file;
    // A record of another archive whose storage stays is copied as it is.
    if (c.is_record() && (item.want == BlockWant::smaller || !c.record->is_stored()))
        return c.record->stored_size;
    return lzo1x_worst_case(file);
}

class Updater {
public:
    Updater(const UpdateOptions& options, RewriteReport& report) : options_(options), report_(report) {}

    UpdateResult run()
    {
        if (!open() || !read_layers() || !check_bases() || !choose_removals() || !stack() || stopped())
            return result_;
        warn_of_unmatched(model_, plan_, layers_, stack_, options_, report_);
        result_.replaced = count(plan_, Fate::replace);
        result_.added = plan_.added.size();
        result_.removed = count(plan_, Fate::remove);
        result_.base_bytes = old_size_;
        result_.layers = stack_.layers;
        result_.unchanged = stack_.unchanged;
        if (result_.replaced + result_.added + result_.removed == 0) {
            // Nothing to change: the archive stays as it is, byte for byte
            // (and is what a new one holds).
            result_.archive_bytes = old_size_;
            result_.done = options_.dry_run || in_place_ || copy_unchanged();
            return result_;
        }
        // Past every byte a reader of the old archive reaches.
        start_ = std::max({old_size_, model_.reach_end, uint64_t(ARCHIVE_HEADER_SIZE)});
        if (!check_size())
            return result_;
        if (options_.dry_run) {
            report_changes();
            result_.done = true;
            return result_;
        }
        if (options_.backup && in_place_ && !back_up())
            return result_;
        if (write())
            report_changes();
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
        platform::FileInfo out;
        in_place_ = options_.output.empty() ||
                    (platform::path_info(options_.output, out) == 0 && out.id == archive_id_);
        result_.in_place = in_place_;
        if (!in_place_ && !check_target(options_.output, {options_.force, "it exists", {}}, report_, output_id_))
            return false;
        if (options_.dry_run || !in_place_)
            return true;
        file_ = open_in_place(options_.archive, info, report_);
        return file_.valid();
    }

    // What the result is called in reports.
    const std::string& target() const { return in_place_ ? options_.archive : options_.output; }

    // Refuses a layer that is the archive or the output, or a folder that
    // holds one of them, then reads them all.
    bool read_layers()
    {
        bool ok = true;
        for (const std::string& path : options_.layers) {
            platform::FileInfo info;
            if (platform::path_info(path, info) != 0)
                continue;  // read_layer() says why
            if (info.kind != platform::FileKind::folder) {
                if (info.id == archive_id_ || (output_id_ && info.id == *output_id_))
                    ok = fail(path, "refused", "a layer can't be the archive it goes into");
            } else if (lies_inside(options_.archive, path)) {
                ok = fail(options_.archive, "refused", "the archive lies inside " + path + ", whose files would go into it");
            } else if (!in_place_ && lies_inside(options_.output, path)) {
                ok = fail(options_.output, "refused", "the new archive would lie inside " + path + ", whose files go into it");
            }
        }
        return ok &&
               db0::read_layers(options_.layers, {options_.names, options_.fold_case}, archive_id_, report_, layers_);
    }

    bool check_bases()
    {
        std::optional<BaseStamp> stamp;
        return check_layer_bases(layers_, model_.archive.stream.file(), options_.archive,
                                 options_.any_base, stamp, report_);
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
        gone_.assign(records.size(), false);
        std::vector<size_t> counts(options_.remove.size());
        for (size_t i = 0; i < records.size(); ++i)
            gone_[i] = matches_removal(records[i].name, &counts);
        bool ok = true;
        for (size_t i = 0; i < counts.size(); ++i)
            if (counts[i] == 0)
                ok = fail(options_.remove[i], "selecting records", no_match_reason(shown_names(), options_.remove[i]));
        // A file whose name a pattern removes does not come back.
        if (!options_.remove.empty())
            for (auto& layer : layers_)
                std::erase_if(layer->files, [&](const LayerFile& f) { return matches_removal(f.name, nullptr); });
        return ok;
    }

    // The layers stacked, and the blocks that needs: layer by layer (each
    // folder's files in one run), the records it replaces in directory
    // order, then the ones it adds.
    bool stack()
    {
        const StackOptions o{options_.names, options_.fold_case, true, options_.threads};
        if (!stack_layers(model_.archive.stream, model_.listing.records, gone_, layers_, o, report_, stack_))
            return false;
        const auto& records = model_.listing.records;
        plan_ = keep_every_record(records.size());
        for (size_t i = 0; i < records.size(); ++i)
            plan_.fate[i] = stack_.fate[i] == BaseFate::keep ? Fate::keep
                            : stack_.fate[i] == BaseFate::replace ? Fate::replace
                                                                  : Fate::remove;
        plan_.added.assign(stack_.added.size(), 0);
        for (size_t l = 0; l < layers_.size(); ++l) {
            for (size_t i = 0; i < records.size(); ++i)
                if (plan_.fate[i] == Fate::replace && stack_.replaced_by[i] == l) {
                    plan_.block_of[i] = items_.size();
                    const LayerFile& f = *stack_.replacement[i];
                    items_.push_back({f.content, records[i].is_stored() ? BlockWant::raw : BlockWant::lzo1x_kept,
                                      f.shown});
                    names_.push_back(f.name);
                }
            for (size_t k = 0; k < stack_.added.size(); ++k)
                if (stack_.added[k].layer == l) {
                    plan_.added[k] = items_.size();
                    const StackedRecord& a = stack_.added[k];
                    SourceItem item;
                    if (a.file != nullptr)
                        item = {a.file->content,
                                options_.level == CompressionLevel::store ? BlockWant::raw : BlockWant::smaller,
                                a.file->shown};
                    items_.push_back(std::move(item));
                    names_.push_back(a.name);
                }
        }
        plan_.blocks.assign(items_.size(), FreshItem{0, BlockWant::raw});
        return true;
    }

    // Refuses, before anything is written, a result past 4 GiB. The new
    // blocks' sizes are taken at their worst; only when that does not fit
    // are they made once to measure them.
    bool check_size()
    {
        uint64_t end = start_;
        std::vector<RecordFields> blocks;
        for (size_t i = 0; i < items_.size(); ++i) {
            end += stored_bound(items_[i]);
            const uint64_t size = items_[i].content.is_record() || items_[i].content.entry != nullptr
                                      ? items_[i].content.size_bound()
                                      : 0;
            blocks.push_back({names_[i], 0, uint32_t(size), uint32_t(size)});
        }
        end += BLOCK_HEADER_SIZE + coded_bound(directory_length(model_, new_records(plan_, model_, blocks))) +
               UPDATE_TRAILER_SIZE;
        if (end <= MAX_ARCHIVE_BYTES)
            return true;
        uint64_t at = start_;
        SourceBlocks fresh(items_, options_.level, options_.threads);
        for (size_t i = 0; i < items_.size(); ++i) {
            FreshBlock b;
            EntryFailure failure;
            if (fresh.next(i, [](std::span<const uint8_t>) { return 0; }, b, failure) != 0)
                return fail(items_[i].shown, failure.what, failure.reason);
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

    // The file the new bytes go to: the archive itself, or a copy of it
    // beside the output.
    bool open_target()
    {
        if (in_place_)
            return true;
        int error = 0;
        pending_.emplace(platform::PendingFile::create(options_.output, error));
        if (!pending_->valid())
            return fail(options_.output, "creating the archive", platform::error_text(error));
        if (const int err = copy_archive(model_.archive.stream.file(), pending_->file()); err != 0)
            return new_failed(err == platform::INTERRUPTED ? "stopped" : "copying the archive",
                              platform::error_text(err));
        return true;
    }

    bool copy_unchanged()
    {
        if (!open_target())
            return false;
        if (const int err = platform::check_interruption(); err != 0)
            return new_failed("stopped", platform::error_text(err));
        return commit();
    }

    bool commit()
    {
        if (const int err = pending_->commit(); err != 0)
            return new_failed(pending_->renaming_failed() ? "renaming the new archive into place" : "writing the archive",
                              platform::error_text(err));
        return true;
    }

    bool write()
    {
        if (!open_target())
            return false;
        const platform::File& file = in_place_ ? file_ : pending_->file();
        InPlaceWriter w(file, old_size_, start_, options_.faults);
        SourceBlocks fresh(items_, options_.level, options_.threads);
        std::vector<RecordFields> blocks;
        PackProgress progress = progress_of(items_);
        int err = w.extend();
        for (size_t i = 0; err == 0 && i < items_.size(); ++i) {
            report_next(progress, names_[i], file_bytes(items_[i]), report_);
            const uint64_t at = w.end();
            FreshBlock b;
            EntryFailure failure;
            err = fresh.next(i, [&](std::span<const uint8_t> bytes) { return w.append(bytes); }, b, failure);
            if (err < 0)
                return roll_back(w, items_[i].shown, failure.what, failure.reason);
            if (err == 0 && at + b.stored_size > MAX_ARCHIVE_BYTES)
                return roll_back(w, target(), "refused", past_4_gib(at + b.stored_size, true));
            if (!b.warning.empty())
                report_.warning(items_[i].shown, "warning", b.warning);
            RecordFields made{names_[i], uint32_t(at), uint32_t(b.file_size), uint32_t(b.stored_size)};
            // A record of another archive that is added keeps its word.
            if (items_[i].content.is_record())
                made.unexamined = items_[i].content.record->unexamined;
            blocks.push_back(std::move(made));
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
            return roll_back(w, target(), "refused", past_4_gib(directory_at + block.size() + trailer.size(), false));
        if ((err = w.append(block)) != 0 || (err = w.append(trailer)) != 0 || (err = w.flush()) != 0)
            return write_failed(w, err);

        // Until this write the old directory is the one every reader finds.
        bool settled = true;
        if ((err = w.switch_directory(uint32_t(directory_at), model_.archive.header.directory_offset, settled)) != 0) {
            if (!settled && in_place_)
                return fail(options_.archive, failed_step(err), unsettled_header(err));
            return write_failed(w, err);
        }
        if (!in_place_) {
            if (const int stop = platform::check_interruption(); stop != 0)
                return new_failed("stopped", platform::error_text(stop));
            if (!commit())
                return false;
        }
        result_.done = true;
        result_.appended = w.end() - old_size_;
        result_.archive_bytes = w.end();
        return true;
    }

    // One line per record replaced or removed, in directory order, then
    // one per record added, in name order.
    void report_changes()
    {
        const auto& records = model_.listing.records;
        for (size_t i = 0; i < records.size(); ++i)
            if (plan_.fate[i] != Fate::keep)
                report_.change(plan_.fate[i] == Fate::remove ? RecordChange::removed : RecordChange::replaced,
                               records[i].name);
        for (const StackedRecord& a : stack_.added)
            report_.change(RecordChange::added, a.name);
    }

    bool write_failed(InPlaceWriter& w, int err)
    {
        return roll_back(w, target(), failed_step(err), platform::error_text(err));
    }

    // An interruption before anything is written (the comparisons it cut
    // short mean nothing).
    bool stopped() { return platform::check_interruption() != 0 && !report_stop(); }

    bool report_stop()
    {
        if (!in_place_)
            return new_failed("stopped", platform::error_text(platform::INTERRUPTED));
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
        if (!in_place_)
            return fail(subject, what, std::string(reason) + std::string(left_as_it_was(output_id_.has_value())));
        const int err = w.cut_back();
        std::string said(reason);
        said += err == 0 ? "; the archive is as it was"
                         : "; the archive reads as it was, with unread bytes left at its end (cutting them off: " +
                               platform::error_text(err) + ")";
        return fail(subject, what, said);
    }

    // A failure while the new archive beside the output is written: the
    // output is as it was.
    bool new_failed(std::string_view what, const std::string& reason)
    {
        return fail(options_.output, what, reason + std::string(left_as_it_was(output_id_.has_value())));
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
    std::optional<platform::FileId> output_id_;  // a file the output replaces
    bool in_place_ = true;
    platform::File file_;
    std::optional<platform::PendingFile> pending_;
    uint64_t old_size_ = 0;
    uint64_t start_ = 0;
    std::vector<std::unique_ptr<Layer>> layers_;
    std::vector<bool> gone_;
    Stack stack_;
    NameDecoder decoder_{options_.names};
    std::string shown_;
    RewritePlan plan_;
    std::vector<SourceItem> items_;   // the new blocks, in the order they are written
    std::vector<std::string> names_;  // per block: its record's name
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
