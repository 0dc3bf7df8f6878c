#include <algorithm>
#include <cerrno>

#include "format/record_contents.h"
#include "rewrite/archive_backup.h"
#include "rewrite/archive_model.h"
#include "rewrite/archive_rewrite.h"
#include "rewrite/content_check.h"
#include "rewrite/fresh_blocks.h"
#include "rewrite/in_place_writer.h"
#include "rewrite/record_match.h"
#include "rewrite/source_tree.h"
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

enum class Fate { keep, replace, remove };

class Updater {
public:
    Updater(const UpdateOptions& options, RewriteReport& report) : options_(options), report_(report) {}

    UpdateResult run()
    {
        if (!open() || !scan() || !choose_removals() || !match_files())
            return result_;
        if (result_.replaced + result_.added + result_.removed == 0) {
            // Nothing to change: the archive stays as it is, byte for byte.
            result_.done = true;
            result_.archive_bytes = old_size_;
            return result_;
        }
        plan_blocks();
        if (!check_size())
            return result_;
        if (options_.dry_run) {
            report_changes();
            result_.done = true;
            return result_;
        }
        if (options_.backup) {
            const std::string bak = options_.archive + ".bak";
            if (const int err = backup_archive(file_, bak); err != 0) {
                fail(bak, "keeping a backup", platform::error_text(err));
                return result_;
            }
        }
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
        if (!model_.damage.empty()) {
            if (!options_.force)
                return fail(options_.archive, "refused", damaged_directory_reason(model_) + "; --force updates it");
            for (const Finding& f : model_.damage)
                report_.warning(f.subject, f.what, f.reason);
        }
        platform::FileInfo info;
        if (const int err = platform::path_info(options_.archive, info); err != 0)
            return fail(options_.archive, "opening the archive", platform::error_text(err));
        archive_id_ = info.id;
        if (lies_inside(options_.archive, options_.source))
            return fail(options_.archive, "refused", "the archive lies inside " + options_.source +
                                                         ", whose files would go into it");
        if (options_.dry_run)
            return true;
        if (info.read_only)
            return fail(options_.archive, "refused", "the archive is read-only");
        file_ = platform::open_for_update(options_.archive, error);
        if (!file_.valid())
            return fail(options_.archive, "opening the archive for writing", platform::error_text(error));
        return true;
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
            if (match_pattern(options_.remove[i], name)) {
                hit = true;
                if (counts == nullptr)
                    return true;
                ++(*counts)[i];
            }
        return hit;
    }

    bool choose_removals()
    {
        const auto& records = model_.listing.records;
        fate_.assign(records.size(), Fate::keep);
        std::vector<size_t> counts(options_.remove.size());
        for (size_t i = 0; i < records.size(); ++i)
            if (matches_removal(records[i].name, &counts)) {
                fate_[i] = Fate::remove;
                ++result_.removed;
            }
        bool ok = true;
        for (size_t i = 0; i < counts.size(); ++i)
            if (counts[i] == 0)
                ok = fail(options_.remove[i], "selecting records", "no record matches");
        // A file whose name a pattern removes does not come back.
        std::erase_if(tree_.entries, [&](const PackEntry& e) { return matches_removal(e.name, nullptr); });
        return ok;
    }

    bool match_files()
    {
        const auto& records = model_.listing.records;
        std::vector<bool> eligible(records.size());
        for (size_t i = 0; i < records.size(); ++i)
            eligible[i] = fate_[i] == Fate::keep && records[i].data_offset != 0;
        const RecordIndex index(records, eligible, options_.names);
        std::vector<ContentPair> pairs;
        for (size_t e = 0; e < tree_.entries.size(); ++e) {
            if (const auto r = index.file(entry_key(tree_.entries[e])))
                pairs.push_back({*r, e});
            else
                added_.push_back(e);  // entries are in name order
        }
        const std::vector<ContentVerdict> verdicts =
            check_contents(model_.archive.stream, records, tree_.root, tree_.entries, pairs, false, options_.threads);
        bool ok = true;
        replacing_.assign(records.size(), SIZE_MAX);
        for (size_t k = 0; k < pairs.size(); ++k) {
            const ContentVerdict& v = verdicts[k];
            if (!v.failure.what.empty()) {
                ok = fail(tree_.shown(tree_.entries[pairs[k].entry]), v.failure.what, v.failure.reason);
            } else if (v.same) {
                ++result_.unchanged;
            } else {
                fate_[pairs[k].record] = Fate::replace;
                replacing_[pairs[k].record] = pairs[k].entry;
                ++result_.replaced;
            }
        }
        result_.added = added_.size();
        return ok;
    }

    // The new blocks, replaced records in directory order, then the files
    // added, in name order.
    void plan_blocks()
    {
        const auto& records = model_.listing.records;
        for (size_t i = 0; i < records.size(); ++i)
            if (fate_[i] == Fate::replace)
                items_.push_back({replacing_[i], records[i].is_stored() ? BlockWant::raw : BlockWant::lzo1x_kept});
        for (const size_t e : added_)
            items_.push_back({e, options_.level == CompressionLevel::store ? BlockWant::raw : BlockWant::smaller});
        start_ = std::max({old_size_, model_.reach_end, uint64_t(ARCHIVE_HEADER_SIZE)});
    }

    // The records of the new directory, given each new block's offset and
    // stored size, in items_ order.
    std::vector<RecordFields> new_records(const std::vector<RecordFields>& blocks) const
    {
        const auto& records = model_.listing.records;
        std::vector<RecordFields> out;
        out.reserve(records.size() + added_.size());
        size_t next = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            if (fate_[i] == Fate::remove)
                continue;
            RecordFields r = model_.fields(i);
            if (fate_[i] == Fate::replace) {
                r.data_offset = blocks[next].data_offset;
                r.file_size = blocks[next].file_size;
                r.stored_size = blocks[next].stored_size;
                ++next;
            }
            out.push_back(std::move(r));
        }
        for (; next < blocks.size(); ++next)
            out.push_back(blocks[next]);
        return out;
    }

    // Refuses, before anything is written, a result past 4 GiB. The new
    // blocks' sizes are taken at their worst; only when that does not fit
    // are the files compressed once to measure them.
    bool check_size()
    {
        uint64_t end = start_;
        std::vector<RecordFields> blocks;
        for (const FreshItem& item : items_) {
            const PackEntry& e = tree_.entries[item.entry];
            end += item.want == BlockWant::raw ? e.size : lzo1x_worst_case(e.size);
            blocks.push_back({e.name, 0, uint32_t(e.size), uint32_t(e.size)});
        }
        end += BLOCK_HEADER_SIZE + coded_bound(directory_length(model_, new_records(blocks)));
        if (end <= MAX_ARCHIVE_BYTES)
            return true;
        uint64_t at = start_;
        FreshBlocks fresh(tree_.root, tree_.entries, items_, options_.level, false, options_.threads);
        for (size_t i = 0; i < items_.size(); ++i) {
            FreshBlock b;
            EntryFailure failure;
            if (fresh.next(i, [](std::span<const uint8_t>) { return 0; }, b, failure) != 0)
                return fail(tree_.shown(tree_.entries[items_[i].entry]), failure.what, failure.reason);
            blocks[i].data_offset = uint32_t(std::min<uint64_t>(at, UINT32_MAX));
            blocks[i].stored_size = uint32_t(b.stored_size);
            at += b.stored_size;
        }
        size_t directory_bytes = 0;
        end = at + rewritten_directory_block(model_, new_records(blocks), directory_bytes).size();
        if (end <= MAX_ARCHIVE_BYTES && directory_bytes <= UINT32_MAX)
            return true;
        return fail(options_.archive, "refused", past_4_gib(end, false));
    }

    bool write()
    {
        InPlaceWriter w(file_, old_size_, start_, options_.faults);
        FreshBlocks fresh(tree_.root, tree_.entries, items_, options_.level, false, options_.threads);
        std::vector<RecordFields> blocks;
        int err = w.extend();
        for (size_t i = 0; err == 0 && i < items_.size(); ++i) {
            const PackEntry& e = tree_.entries[items_[i].entry];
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
            return roll_back(w, options_.archive, "writing the archive", platform::error_text(err));

        const std::vector<RecordFields> records = new_records(blocks);
        const uint64_t directory_at = w.end();
        const std::vector<uint8_t> block = rewritten_directory_block(model_, records, result_.directory_bytes);
        result_.directory_stream_bytes = block.size() - BLOCK_HEADER_SIZE;
        if (directory_at + block.size() > MAX_ARCHIVE_BYTES)
            return roll_back(w, options_.archive, "refused", past_4_gib(directory_at + block.size(), false));
        if ((err = w.append(block)) != 0 || (err = w.flush()) != 0)
            return roll_back(w, options_.archive, "writing the archive", platform::error_text(err));

        // Until this write the old directory is the one every reader finds.
        if ((err = w.write_directory_offset(uint32_t(directory_at))) != 0 || (err = w.flush()) != 0) {
            // The disk may hold either word now. The new directory may only
            // be cut off once the old word is back on the disk: cut first,
            // and a crash could leave the header pointing past the end.
            int again = w.write_directory_offset(model_.archive.header.directory_offset);
            if (again == 0)
                again = w.flush();
            if (again != 0)
                return fail(options_.archive, "writing the archive",
                            platform::error_text(err) + "; the header may point at the old directory or the new "
                                                        "one, both whole (db0 verify tells which)");
            return roll_back(w, options_.archive, "writing the archive", platform::error_text(err));
        }
        result_.done = true;
        result_.appended = w.end() - old_size_;
        result_.archive_bytes = w.end();
        return true;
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

    void report_changes()
    {
        const auto& records = model_.listing.records;
        for (size_t i = 0; i < records.size(); ++i)
            if (fate_[i] != Fate::keep)
                report_.change(fate_[i] == Fate::remove ? RecordChange::removed : RecordChange::replaced,
                               records[i].name);
        for (const size_t e : added_)
            report_.change(RecordChange::added, tree_.entries[e].name);
    }

    bool fail(const std::string& subject, std::string_view what, std::string_view reason)
    {
        report_.problem(subject, what, reason);
        return false;
    }

    const UpdateOptions& options_;
    RewriteReport& report_;
    ArchiveModel model_;
    platform::FileId archive_id_;
    platform::File file_;
    uint64_t old_size_ = 0;
    uint64_t start_ = 0;
    SourceTree tree_;
    NameDecoder decoder_{options_.names};
    std::string shown_;
    std::vector<Fate> fate_;          // per record
    std::vector<size_t> replacing_;   // per record: the entry that replaces it
    std::vector<size_t> added_;       // entries without a record, in name order
    std::vector<FreshItem> items_;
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
