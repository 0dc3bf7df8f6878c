// The runs over a whole archive: extracting, checking, packing, updating,
// each the engine of its db0 command with its report turned into callbacks
// and a message.
#include <cerrno>
#include <cstring>

#include "extract/extraction.h"
#include "libdb0/library.h"
#include "pack/archive_packer.h"
#include "platform/platform.h"
#include "rewrite/archive_rewrite.h"
#include "select/record_selection.h"

using namespace db0;
using namespace db0::library;

namespace {

// Copies a C array of strings, so the result does not depend on the caller's memory. NULL entries
// are dropped and a NULL array gives an empty list whatever the count: {"a", NULL, "b"} with count
// 3 gives two strings.
std::vector<std::string> strings_of(const char* const* patterns, size_t count)
{
    std::vector<std::string> out;
    for (size_t i = 0; patterns != nullptr && i < count; ++i)
        if (patterns[i] != nullptr)
            out.emplace_back(patterns[i]);
    return out;
}

CompressionLevel level_of(db0_level level)
{
    switch (level) {
    case DB0_LEVEL_BEST:
        return CompressionLevel::best;
    case DB0_LEVEL_STORE:
        return CompressionLevel::store;
    case DB0_LEVEL_FAST:
        break;
    }
    return CompressionLevel::fast;
}

// What db0 unpack prints, as callbacks and the lines of a message.
class ExtractCalls : public ExtractionReport {
public:
    // Subjects that are `absolute`, the archive as the run was given it,
    // are shown as `given`.
    ExtractCalls(const db0_extract_options& o, Lines& lines, std::string absolute, std::string given, size_t total,
                 uint64_t bytes_total)
        : o_(o), lines_(lines), absolute_(std::move(absolute)), given_(std::move(given))
    {
        progress_.total = total;
        progress_.bytes_total = bytes_total;
    }

    // The counts go up before the callback runs, so the first call sees done at 1 and bytes_done
    // already holding that record's size. The name is lent, not copied, and is good for no longer
    // than the record itself. A non-zero answer only sets stopped_, which the engine asks for
    // through stopped().
    void record_started(const DirectoryRecord& record) override
    {
        ++progress_.done;
        progress_.bytes_done += record.file_size;
        progress_.name = record.name.data();
        progress_.name_size = record.name.size();
        if (o_.progress != nullptr && o_.progress(o_.user_data, &progress_) != 0)
            stopped_ = true;
    }
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        // Besides building the message, these lines are how db0_extract tells that records failed:
        // it looks at whether lines is empty after the run.
        lines_.add(shown(subject), what, reason);
    }
    void warning(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        // The line is a temporary that lives until the callback returns, so a callback that wants
        // to keep it must copy it.
        if (o_.warning != nullptr)
            o_.warning(o_.user_data, lines_.line(shown(subject), what, reason).c_str());
    }
    bool stopped() override { return stopped_; }

private:
    // The engine knows the archive by its absolute path, while messages show the path the caller
    // opened it with. The swap also lets Lines recognise the subject as the archive and leave it
    // out of the code page conversion.
    std::string_view shown(std::string_view subject) const { return subject == absolute_ ? given_ : subject; }

    // Both references are to locals of db0_extract, which must outlive this object.
    const db0_extract_options& o_;
    Lines& lines_;
    std::string absolute_;
    std::string given_;
    // Kept between records because done and bytes_done add up over the run.
    db0_progress progress_ = {};
    bool stopped_ = false;
};

// What the commands that write archives print, as callbacks and lines.
class RewriteCalls : public RewriteReport {
public:
    RewriteCalls(db0_progress_fn progress, db0_warning_fn warning, void* user_data, Lines& lines)
        : progress_fn_(progress), warning_fn_(warning), user_data_(user_data), lines_(lines)
    {
    }

    void warning(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        if (warning_fn_ != nullptr)
            warning_fn_(user_data_, lines_.line(subject, what, reason).c_str());
    }
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        lines_.add(subject, what, reason);
    }
    // The engine brings running totals, so the struct is made anew for each call and nothing is
    // added up here. The callback's answer is dropped, since a pack or an update does not stop
    // halfway.
    void progress(const PackProgress& p) override
    {
        if (progress_fn_ == nullptr)
            return;
        // Zeroed first, so name stays NULL and name_size 0, as db0.h promises for pack and update.
        db0_progress d = {};
        d.done = p.files_done;
        d.total = p.files_total;
        d.bytes_done = p.bytes_done;
        d.bytes_total = p.bytes_total;
        progress_fn_(user_data_, &d);
    }
    // Single changes have no callback in the C API; db0_update hands out their counts in its
    // result.
    void change(RecordChange, std::string_view) override {}

private:
    db0_progress_fn progress_fn_;
    db0_warning_fn warning_fn_;
    void* user_data_;
    Lines& lines_;
};

}  // namespace

extern "C" {

void db0_extract_options_init(db0_extract_options* o)
{
    if (o == nullptr)
        return;
    *o = {};
    // options_given copies no more than this many bytes from the caller's struct, so a size left
    // at 0 would make it ignore every field the caller set.
    o->size = sizeof *o;
}

db0_status db0_extract(db0_archive* archive, const char* dest_dir, const db0_extract_options* given,
                       db0_error** error)
{
    return guarded(error, [&] {
        if (archive == nullptr || dest_dir == nullptr)
            return fail(error, DB0_ERROR_ARGUMENT, "db0_extract: no archive or no folder");
        const db0_extract_options o = options_given(given, db0_extract_options_init);
        const ArchiveRecords& records = *archive->records;
        Lines lines(records.names, archive->path);
        int err = 0;
        const platform::Folder start = platform::open_folder(dest_dir, {}, err);
        if (!start.valid())
            return fail(error, DB0_ERROR_IO, lines.line(dest_dir, "opening the folder", platform::error_text(err)));

        const std::vector<std::string> patterns = strings_of(o.patterns, o.pattern_count);
        // The totals for the progress, from the directory the handle holds.
        RecordChoice counting(patterns, records.names, false);
        // Counting uses a RecordChoice of its own and an empty warning handler, so the caller
        // hears warnings once, from the run itself. Records at data offset 0 are left out because
        // they are not extracted: sizes 10 and 20 plus a skipped one of 5 give total 2 and
        // bytes_total 30.
        size_t total = 0;
        uint64_t bytes_total = 0;
        for (const DirectoryRecord& r : records.records)
            if (r.data_offset != 0 && counting.choose(r, archive->path, {})) {
                ++total;
                bytes_total += r.file_size;
            }

        ExtractOptions options;
        // Only the address is handed over, so start has to stay open until run_extraction returns.
        options.start_dir = &start;
        // An absolute path names the same file whichever folder it is resolved against, and this
        // run starts in dest_dir. It must be set before calls is built, which takes a copy to
        // recognise it in messages.
        options.archive = platform::absolute_path(archive->path);
        options.dry_run = o.dry_run != 0;
        options.keep = o.keep != 0;
        options.jobs = o.jobs;
        options.names = records.names;
        options.refuse_foreign = true;
        ExtractCalls calls(o, lines, options.archive, archive->path, total, bytes_total);
        RecordChoice choice(patterns, records.names, true);
        // Asked for the records of the run, this also lets choice note which patterns matched,
        // which unmatched() reports afterwards. It refers to choice, calls and options, so all
        // three must live until the run ends.
        options.select = [&](const DirectoryRecord& rec) {
            return choice.choose(rec, options.archive,
                                 [&](std::string_view subject, std::string_view what, std::string_view reason) {
                                     calls.warning(subject, what, reason);
                                 });
        };
        const bool opened = run_extraction(options, calls) == 1;
        // A stop by the caller comes before every other outcome; problems collected until then are
        // left out of the message.
        if (calls.stopped())
            return fail(error, DB0_ERROR_CANCELLED, archive->path + ": extracting: stopped by the caller");
        if (!opened)
            return fail(error, DB0_ERROR_IO, lines.text());
        // Taken before the unmatched patterns add their own lines, or each of them would look like
        // a failed record. With one unmatched pattern and no problems the status is
        // DB0_ERROR_NOT_FOUND; with a damaged record as well it is DB0_ERROR_FAILED, and the
        // message lists both.
        const bool failed = !lines.empty();
        const std::vector<std::string> unmatched = choice.unmatched();
        for (const std::string& pattern : unmatched)
            lines.add(pattern, RecordChoice::NO_MATCH_WHAT, choice.no_match_reason(pattern));
        if (failed)
            return fail(error, DB0_ERROR_FAILED, lines.text());
        if (!unmatched.empty())
            return fail(error, DB0_ERROR_NOT_FOUND, lines.text());
        return DB0_OK;
    });
}

void db0_verify_options_init(db0_verify_options* o)
{
    if (o == nullptr)
        return;
    *o = {};
    o->size = sizeof *o;
}

db0_status db0_verify(const char* path, const db0_verify_options* given, db0_verify_result* result,
                      db0_error** error)
{
    return guarded(error, [&] {
        if (path == nullptr)
            return fail(error, DB0_ERROR_ARGUMENT, "db0_verify: no path");
        const db0_verify_options o = options_given(given, db0_verify_options_init);
        Lines lines(Codepage::bytes, path);
        InspectedArchive archive;
        if (int err = 0; !open_archive(platform::Folder::current(), path, archive, err))
            return fail(error, DB0_ERROR_IO, lines.line(path, "opening the archive", platform::error_text(err)));
        // verdict_status has already set *error, so its status is passed on as it is. A file
        // refused here leaves result untouched.
        if (const db0_status refused = verdict_status(archive, error); refused != DB0_OK)
            return refused;
        VerifyProgress before_record;
        db0_progress progress = {};
        // The extra walk over the directory is made only when there is a callback to tell the
        // totals to; otherwise before_record stays empty.
        if (o.progress != nullptr) {
            // The totals, from the directory the check walks.
            walk_directory(archive.directory.span(), [&](const DirectoryRecord& rec) {
                ++progress.total;
                progress.bytes_total += rec.file_size;
                return true;
            });
            before_record = [&](const DirectoryRecord& rec) {
                ++progress.done;
                progress.bytes_done += rec.file_size;
                progress.name = rec.name.data();
                progress.name_size = rec.name.size();
                // The sense is turned round here: the callback returns 0 to go on, while the check
                // goes on for true.
                return o.progress(o.user_data, &progress) == 0;
            };
        }
        const Verification v = verify_archive(archive, before_record);
        // Filled before the outcome is decided, so the counts are there for a stopped check and
        // for a damaged archive too.
        if (result != nullptr) {
            result->records_checked = v.records_checked;
            result->problems = v.problems.size();
        }
        if (v.stopped)
            return fail(error, DB0_ERROR_CANCELLED, std::string(path) + ": checking: stopped by the caller");
        for (const Finding& f : v.problems)
            lines.add(f);
        // A read error makes the whole outcome DB0_ERROR_IO, even when other lines tell of damage,
        // because the bytes could not all be judged.
        if (!lines.empty())
            return fail(error, archive.read_error != 0 ? DB0_ERROR_IO : DB0_ERROR_DAMAGED, lines.text());
        return DB0_OK;
    });
}

void db0_pack_options_init(db0_pack_options* o)
{
    if (o == nullptr)
        return;
    *o = {};
    o->size = sizeof *o;
    o->level = DB0_LEVEL_FAST;
}

db0_status db0_pack(const char* source, const char* archive, const db0_pack_options* given, db0_pack_result* result,
                    db0_error** error)
{
    return guarded(error, [&] {
        if (source == nullptr || archive == nullptr)
            return fail(error, DB0_ERROR_ARGUMENT, "db0_pack: no folder or no archive");
        const db0_pack_options o = options_given(given, db0_pack_options_init);
        PackOptions options;
        // codepage_of has set *error by now; calling fail again would overwrite that pointer and
        // leak the first error.
        if (!codepage_of(o.names, options.names, error))
            return DB0_ERROR_ARGUMENT;
        options.source = source;
        options.archive = archive;
        options.level = level_of(o.level);
        options.follow = o.follow != 0;
        options.force = o.force != 0;
        options.threads = o.threads;
        // Built after codepage_of, since it needs the code page that call filled in to show names.
        Lines lines(options.names, archive);
        RewriteCalls calls(o.progress, o.warning, o.user_data, lines);
        const PackResult r = pack_archive(options, calls);
        // On a refusal the message carries every problem line the engine reported, and result is
        // not touched.
        if (!r.written)
            return fail(error, DB0_ERROR_REFUSED, lines.text());
        if (result != nullptr) {
            *result = {};
            result->files = r.files;
            result->folders = r.folders;
            result->compressed = r.compressed;
            result->file_bytes = r.file_bytes;
            result->archive_bytes = r.archive_bytes;
        }
        return DB0_OK;
    });
}

void db0_update_options_init(db0_update_options* o)
{
    if (o == nullptr)
        return;
    *o = {};
    o->size = sizeof *o;
    o->level = DB0_LEVEL_FAST;
}

db0_status db0_update(const char* archive, const char* layer, const db0_update_options* given,
                      db0_update_result* result, db0_error** error)
{
    return guarded(error, [&] {
        if (archive == nullptr || layer == nullptr)
            return fail(error, DB0_ERROR_ARGUMENT, "db0_update: no archive or no layer");
        const db0_update_options o = options_given(given, db0_update_options_init);
        // A backup is of the archive changed in place, which an output leaves
        // alone; db0 update refuses the two together too.
        if (o.backup != 0 && o.output != nullptr)
            return fail(error, DB0_ERROR_ARGUMENT, "db0_update: backup and output together");
        UpdateOptions options;
        if (!codepage_of(o.names, options.names, error))
            return DB0_ERROR_ARGUMENT;
        options.archive = archive;
        options.layers = strings_of(o.layers, o.layer_count);
        // The layer argument goes in front because later layers win: layer "a" with further layers
        // "b" and "c" gives a, b, c, and a file found in all three comes from c.
        options.layers.insert(options.layers.begin(), layer);
        if (o.output != nullptr)
            options.output = o.output;
        options.any_base = o.any_base != 0;
        // Where the platform's own file names fold case, the option can't turn folding off: a 0
        // from the caller still gives true there.
        options.fold_case = o.fold_case != 0 || platform::NAMES_FOLD_CASE;
        options.remove = strings_of(o.remove, o.remove_count);
        options.level = level_of(o.level);
        options.dry_run = o.dry_run != 0;
        options.force = o.force != 0;
        options.backup = o.backup != 0;
        options.threads = o.threads;
        Lines lines(options.names, archive);
        RewriteCalls calls(o.progress, o.warning, o.user_data, lines);
        const UpdateResult r = update_archive(options, calls);
        if (!r.done)
            return fail(error, DB0_ERROR_REFUSED, lines.text());
        // Written only after a run that was done, so after a failure the caller's struct holds
        // what it held before.
        if (result != nullptr) {
            *result = {};
            result->replaced = r.replaced;
            result->added = r.added;
            result->removed = r.removed;
            result->unchanged = r.unchanged;
            result->appended = r.appended;
            result->archive_bytes = r.archive_bytes;
        }
        return DB0_OK;
    });
}

}  // extern "C"
