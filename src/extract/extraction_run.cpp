#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "format/archive_format.h"
#include "format/record_name.h"
#include "extract/extraction.h"
#include "format/directory_loader.h"
#include "extract/parallel_extraction.h"
#include "format/record_contents.h"
#include "extract/extraction_context.h"
#include "dirdecode/directory_decoder.h"
#include "lzo1x/lzo1x.h"
#include "platform/platform.h"
#include "textout/diagnostics.h"

namespace db0 {

namespace {

constexpr size_t COPY_CHUNK = 1 << 20;

// Copies a stored record inside the kernel where it can, else in chunks;
// either way it is never held whole. The part the archive does not hold
// stays a hole of zeros: the file is extended, not filled, so a damaged
// archive that claims 4 GiB costs neither time nor disk. Returns false
// when the file could not be made whole (a write failed, memory ran out).
bool write_stored(ExtractionContext& cx, const DirectoryRecord& rec, const platform::File& out)
{
    uint64_t done = cx.archive.copy_to(rec.data_offset, out, rec.file_size);
    if (done == rec.file_size)
        return true;
    const size_t chunk = rec.file_size < COPY_CHUNK ? rec.file_size : COPY_CHUNK;
    if (!cx.input.reserve_discard(chunk)) {
        cx.report.problem(rec.name, "reading stored bytes", cannot_allocate(chunk));
        return false;
    }
    ReadResult last;
    while (done < rec.file_size) {
        const size_t want = size_t(rec.file_size - done < chunk ? rec.file_size - done : chunk);
        last = cx.archive.read_at(uint64_t(rec.data_offset) + done, cx.input.data(), want);
        if (last.got != 0) {
            if (int err = platform::write_all(out, cx.input.data(), last.got); err != 0) {
                cx.report.problem(rec.name, "writing the file", platform::error_text(err));
                return false;
            }
            done += last.got;
        }
        if (last.got < want)
            break;
    }
    if (done == rec.file_size)
        return true;
    cx.report.problem(rec.name, "reading stored bytes",
                      cut_short_reason({size_t(done), last.error}, rec.file_size));
    if (int err = platform::set_size(out, rec.file_size); err != 0) {
        cx.report.problem(rec.name, "writing the file", platform::error_text(err));
        return false;
    }
    return true;
}

}  // namespace

bool start_record(ExtractionContext& cx, const DirectoryRecord& rec)
{
    const NameReading reading = read_name(cx.names, rec.name, cx.path);
    if (reading.verdict != NameVerdict::ok) {
        cx.report.problem(rec.name, "refused", describe(reading.verdict));
        cx.report.record_over(rec, true);
        return false;
    }
    if (reading.fallback != nullptr)
        cx.report.warning(rec.name, "reading the name as " + std::string(codepage_name(cx.names.codepage())),
                          std::string(reading.fallback) + "; written as its bytes");
    if (cx.dry_run) {
        cx.report.record_started(rec);
        cx.report.record_over(rec, false);
        return false;
    }
    int root_error = 0;
    const platform::Folder* root = cx.output.root(root_error);
    cx.report.record_started(rec);
    if (root == nullptr) {
        cx.report.problem(rec.name, std::string("creating folder ") + OUTPUT_FOLDER,
                          platform::error_text(root_error));
        cx.report.record_over(rec, true);
        return false;
    }
    return true;
}

void write_record(ExtractionContext& cx, const DirectoryRecord& rec)
{
    // The name passed start_record; this is its path once more, for the
    // thread that writes it.
    const NameReading reading = read_name(cx.names, rec.name, cx.path);

    // A compressed block is expanded before anything is created, so that a
    // record that can't be read leaves the tree as it was.
    int64_t expanded = 0;
    const bool has_file = !cx.path.file.empty();
    if (has_file && !rec.is_stored()) {
        expanded = expand_record(cx.archive, rec, cx.input, cx.output_bytes,
                                 [&](std::string_view what, std::string reason) {
                                     cx.report.problem(rec.name, what, reason);
                                 });
        if (expanded < 0)
            return;
    }

    const RecordPath& names = cx.file_names.of(cx.path, cx.names, reading);
    const OutputTree::Opened folder = cx.output.open_folders(names.folders);
    if (folder.folder == nullptr) {
        cx.report.problem(rec.name, "creating folder " + std::string(folder.failed),
                          platform::error_text(folder.error));
        return;
    }
    if (!has_file)
        return;
    // The file takes its name only once it is whole: one that could not
    // be written is never left for a later run to take for the record.
    int error = 0;
    platform::OutputFile out = platform::OutputFile::create(
        *folder.folder, names.file, cx.keep ? platform::Create::exclusive : platform::Create::truncate, error);
    if (!out.valid()) {
        if (cx.keep && error == EEXIST) {
            cx.report.file_kept(rec);
            return;
        }
        cx.report.problem(rec.name, "creating the file", platform::error_text(error));
        return;
    }
    bool written = true;
    if (rec.is_stored()) {
        written = write_stored(cx, rec, out.file());
    } else if (int err = platform::write_all(out.file(), cx.output_bytes.data(), size_t(expanded)); err != 0) {
        cx.report.problem(rec.name, "writing the file", platform::error_text(err));
        written = false;
    }
    if (!written)
        return;
    if (int err = out.commit(); err != 0) {
        if (cx.keep && err == EEXIST) {
            cx.report.file_kept(rec);
            return;
        }
        cx.report.problem(rec.name, out.failed_in_close() ? "writing the file" : "creating the file",
                          platform::error_text(err));
    }
}

void write_record_over(ExtractionContext& cx, const DirectoryRecord& rec)
{
    const size_t problems = cx.report.problems();
    write_record(cx, rec);
    cx.report.record_over(rec, cx.report.problems() != problems);
}

void extract_record(ExtractionContext& cx, const DirectoryRecord& rec)
{
    try {
        if (start_record(cx, rec))
            write_record_over(cx, rec);
    } catch (const std::bad_alloc&) {
        // The large buffers report their own failure; this is for the small
        // things a name needs (its folders, its path), which only a name of
        // millions of components makes large.
        report_out_of_memory(cx.report, rec);
        cx.report.record_over(rec, true);
    }
}

void report_out_of_memory(ExtractionReport& report, const DirectoryRecord& record)
{
    report.problem(record.name, "extracting", std::strerror(ENOMEM));
}

int run_extraction(const ExtractOptions& options, ExtractionReport& report)
{
    const platform::Folder current = options.start_dir == nullptr ? platform::Folder::current() : platform::Folder();
    const platform::Folder& start_dir = options.start_dir == nullptr ? current : *options.start_dir;
    int error = 0;
    const ArchiveStream archive = ArchiveStream::open(start_dir, options.archive, error);
    if (!archive.valid()) {
        report.problem(options.archive, "opening the archive", platform::error_text(error));
        return 0;
    }
    lzo1x_init();

    // Held until the verdict tells whether they are said or it is.
    std::vector<std::pair<std::string, std::string>> load_problems;
    const LoadedDirectory loaded = load_directory(archive, [&](std::string_view what, std::string reason) {
        load_problems.emplace_back(what, std::move(reason));
    });
    const ArchiveVerdict& verdict = loaded.verdict;
    const bool refused = options.refuse_foreign && verdict.kind == ArchiveVerdict::Kind::foreign;
    if (!refused)
        for (const auto& [what, reason] : load_problems)
            report.problem(options.archive, what, reason);
    if (!verdict.is_archive())
        report.problem(options.archive, verdict.what(), verdict.reason);
    if (refused)
        return 1;
    // After a read error the headers or the directory are partly zeros,
    // not the archive's: records taken from them would write files that
    // the archive does not hold. A short file is another matter: its
    // missing bytes are zeros by the format's own rule.
    if (loaded.block.directory_size == 0 || loaded.allocation_failed || loaded.read_error != 0)
        return 1;
    const uint32_t decode_size = loaded.decoded_size;
    const HeapBuffer& directory = loaded.bytes;

    // A dry run writes nothing, so it has nothing to share out.
    const unsigned jobs = options.dry_run ? 1 : options.jobs == 0 ? platform::usable_cores() : options.jobs;
    // The records for a run on several threads: until memory runs short
    // for them. Then the ones gathered are extracted, and the walk goes on
    // one record after another, which gives the same.
    std::vector<DirectoryRecord> selected;
    bool gathering = jobs > 1;
    ExtractionContext context(archive, report, start_dir, options.names);
    context.keep = options.keep;
    context.dry_run = options.dry_run;
    const WalkResult walk = walk_directory(directory.span(), [&](const DirectoryRecord& rec) {
        if (options.select && !options.select(rec))
            return true;
        if (gathering) {
            try {
                selected.push_back(rec);
                return true;
            } catch (const std::bad_alloc&) {
                report.warning(options.archive, "warning", SHORT_OF_MEMORY_FOR_THREADS);
                extract_records(archive, options, start_dir, jobs, selected, report);
                selected = {};
                gathering = false;
            }
        }
        extract_record(context, rec);
        return true;
    });
    if (gathering)
        extract_records(archive, options, start_dir, jobs, selected, report);
    if (!walk.complete)
        report.problem(options.archive, "reading the directory",
                       "the record at byte " + std::to_string(walk.stop_at) +
                           " runs past the end of the directory (" + bytes_count(decode_size) +
                           "); it and the records after it are skipped");
    return 1;
}

int run_extraction(ExtractionReport& report)
{
    ExtractOptions options;
    options.jobs = 0;
    return run_extraction(options, report);
}

}  // namespace db0
