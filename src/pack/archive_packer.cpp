/*
 * Packs a folder into one archive: it scans the tree, sorts the entries by record name, appends a
 * zeroed header, the file data and the directory block, then overwrites the header with the
 * directory's offset and commits. File data is either copied as it is or taken from a compression
 * pipeline in entry order, and the records are collected on the way, since an offset is known only
 * when its data is about to be appended. A step that fails reports the problem and returns false,
 * which ends the run before the target is replaced.
 */
#include "pack/archive_packer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "common/thread_shortfall.h"
#include "pack/archive_file.h"
#include "pack/archive_target.h"
#include "pack/compression_pipeline.h"
#include "pack/tree_scan.h"
#include "platform/platform.h"

namespace db0 {

namespace {

// How far compression may run ahead of the writer.
constexpr size_t COPY_CHUNK = 1 << 20;

// Good for one run: entries, records and counts build up in the members and are not reset. It
// keeps references to the options and the report, so both have to outlive it.
class Packer {
public:
    Packer(const PackOptions& options, PackReport& report) : options_(options), report_(report) {}

    PackResult run()
    {
        try {
            return pack();
        } catch (const std::bad_alloc&) {
            // Every name and record is held until the directory is
            // written; without the memory for them there is no archive,
            // and the temporary file goes with the ArchiveFile.
            fail(options_.archive, "packing", std::strerror(ENOMEM));
            result_.written = false;
            return result_;
        }
    }

private:
    PackResult pack()
    {
        if (!scan())
            return result_;
        int error = 0;
        // Built in place because an `ArchiveFile` cannot be assigned. As a member it lives as long
        // as the `Packer`, and an uncommitted temporary file goes with it.
        file_.emplace(ArchiveFile::create(options_.archive, error));
        if (!file_->valid()) {
            fail(options_.archive, "creating the archive", platform::error_text(error));
            return result_;
        }
        // Zeros hold the header's place, because the directory offset it needs is unknown until
        // all the data is written.
        const uint8_t header[ARCHIVE_HEADER_SIZE] = {};
        append(header);
        records_.push_back({});  // record 0: empty name, zero fields
        const bool ok = options_.level == CompressionLevel::store ? copy_all() : compress_all();
        if (ok)
            report_last(progress_, report_);
        if (ok && finish_directory() && commit())
            result_.written = true;
        return result_;
    }

    bool scan()
    {
        int error = 0;
        platform::Folder root = platform::open_folder(options_.source, {.list = true}, error);
        if (!root.valid())
            return fail(options_.source, "opening the folder", platform::error_text(error));
        ScanOptions scan;
        scan.follow = options_.follow;
        scan.shown_root = options_.source;
        scan.names = options_.names;
        const TargetRules rules{options_.force, "it exists", update_instead(options_.archive, options_.source)};
        // Has to come before the scan: it is handed `scan.skip`, which is then passed on to
        // `scan_tree`.
        if (!check_target(options_.archive, rules, report_, scan.skip))
            return false;
        if (!scan_tree(root, scan, report_, entries_))
            return false;
        std::sort(entries_.begin(), entries_.end(),
                  [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
        // The folder stays open past the scan, since both ways of packing open the entries through
        // it.
        root_ = std::move(root);

        progress_.files_total = entries_.size();
        for (const PackEntry& e : entries_) {
            progress_.bytes_total += e.size;
            ++(e.folder_only ? result_.folders : result_.files);
        }
        result_.file_bytes = progress_.bytes_total;
        // Stored files take their own size; compressed ones can only be
        // measured once compressed.
        if (options_.level == CompressionLevel::store && ARCHIVE_HEADER_SIZE + progress_.bytes_total > MAX_ARCHIVE_BYTES)
            return fail(options_.archive, "refused", past_4_gib(ARCHIVE_HEADER_SIZE + progress_.bytes_total, true));
        return true;
    }

    bool copy_all()
    {
        HeapBuffer chunk = HeapBuffer::allocate(COPY_CHUNK);
        if (chunk.failed())
            return fail(options_.archive, "writing the archive", "cannot allocate a copy buffer");
        for (const PackEntry& e : entries_) {
            report_next(progress_, e.name, e.size, report_);
            if (!place(e, e.size, false))
                return false;
            // A folder has a record but no data. This relies on its size being 0; otherwise the
            // record would claim bytes of the next file.
            if (e.folder_only)
                continue;
            EntryFailure failure;
            const platform::File file = open_entry(root_, e, options_.follow, failure);
            // The record already states `e.size`, the size from the scan, so the loop reads up to
            // exactly that: 2.5 MiB goes as 1, 1 and 0.5 MiB. An empty file is still opened, and a
            // file that did not open skips the loop and is reported below it.
            for (uint64_t done = 0; file.valid() && done != e.size;) {
                const size_t n = size_t(std::min<uint64_t>(e.size - done, COPY_CHUNK));
                if (!read_entry_bytes(file, done, chunk.data(), n, failure))
                    break;
                if (!append(std::span<const uint8_t>(chunk.data(), n)))
                    return false;
                done += n;
            }
            if (!failure.what.empty())
                return fail(shown(e), failure.what, failure.reason);
        }
        return true;
    }

    bool compress_all()
    {
        const unsigned threads = options_.threads != 0 ? options_.threads : platform::usable_cores();
        CompressionPipeline pipeline(root_, entries_, options_.follow, options_.level, threads);
        if (pipeline.threads_started() < pipeline.threads_wanted())
            report_.warning(options_.archive, "warning",
                            thread_shortfall(pipeline.threads_started(), pipeline.threads_wanted(),
                                             pipeline.start_error()));
        for (size_t i = 0; i < entries_.size(); ++i) {
            const PackEntry& e = entries_[i];
            report_next(progress_, e.name, e.size, report_);
            const PackedFile f = pipeline.take(i);
            if (f.out_of_memory)
                return fail(shown(e), "reading the file", std::strerror(ENOMEM));
            if (!f.failure.what.empty())
                return fail(shown(e), f.failure.what, f.failure.reason);
            const std::span<const uint8_t> bytes = f.bytes();
            // `place` has to run before `append`, because it takes the current position as the
            // record's offset.
            if (!place(e, bytes.size(), f.compressed) || !append(bytes))
                return false;
        }
        return true;
    }

    // Adds the record of `e`, whose `stored` bytes are to follow at once.
    bool place(const PackEntry& e, uint64_t stored, bool compressed)
    {
        // With `at` 1000 and `stored` 500 the limit is checked against 1500, the end of this data,
        // before both are narrowed to 32 bits. An end of exactly `MAX_ARCHIVE_BYTES` still passes.
        const uint64_t at = file_->position();
        if (at + stored > MAX_ARCHIVE_BYTES)
            return fail(options_.archive, "refused", past_4_gib(at + stored, true));
        records_.push_back({e.name, uint32_t(at), uint32_t(e.size), uint32_t(stored)});
        result_.compressed += compressed ? 1 : 0;
        return true;
    }

    bool append(std::span<const uint8_t> bytes)
    {
        return file_->append(bytes) == 0 || write_failed();
    }

    bool write_failed()
    {
        const ArchiveFile::Failure f = file_->failure();
        return fail(options_.archive, f.what, f.reason);
    }

    bool finish_directory()
    {
        const std::vector<uint8_t> directory = serialize_directory(records_);
        const std::vector<uint8_t> stream = encode_directory(directory);
        result_.directory_bytes = directory.size();
        result_.directory_stream_bytes = stream.size();
        const uint64_t at = file_->position();
        // The directory block starts at `at`, right after the last file's data, and the header has
        // to name that offset. The limit is checked again because the earlier checks counted only
        // the header and file data.
        const uint64_t end = at + BLOCK_HEADER_SIZE + stream.size();
        if (end > MAX_ARCHIVE_BYTES || directory.size() > UINT32_MAX)
            return fail(options_.archive, "refused", past_4_gib(end, true));
        DirectoryBlockHeader block;
        block.directory_size = uint32_t(directory.size());
        const auto header = archive_header_bytes({0, uint32_t(at)});
        if (!append(block_header_bytes(block)) || !append(stream))
            return false;
        if (file_->write_at(0, header) != 0)
            return write_failed();
        result_.archive_bytes = end;
        return true;
    }

    bool commit()
    {
        return file_->commit() == 0 || write_failed();
    }

    std::string shown(const PackEntry& e) const
    {
        // `in` and `a/b` give `in/a/b`, and so does `in/`; an empty source leaves the path as it
        // is.
        std::string s = options_.source;
        if (!s.empty() && s.back() != '/')
            s += '/';
        return s + e.path;
    }

    // The result is false in every case, so that a caller can report and give up in one `return`.
    bool fail(const std::string& subject, std::string_view what, std::string_view reason)
    {
        report_.problem(subject, what, reason);
        return false;
    }

    const PackOptions& options_;
    PackReport& report_;
    platform::Folder root_;
    std::vector<PackEntry> entries_;
    // Starts with the empty record 0, so entry i has record i + 1.
    std::vector<RecordFields> records_;
    std::optional<ArchiveFile> file_;
    PackProgress progress_;
    PackResult result_;
};

}  // namespace

PackResult pack_archive(const PackOptions& options, PackReport& report)
{
    return Packer(options, report).run();
}

}  // namespace db0
