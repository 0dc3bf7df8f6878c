#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <new>
#include <string>
#include <unistd.h>

#include "archive/archive_format.h"
#include "archive/directory_loader.h"
#include "archive/parallel_extraction.h"
#include "archive/record_extractor.h"
#include "dirdecode/directory_decoder.h"

namespace db0 {

namespace {

constexpr size_t COPY_CHUNK = 1 << 20;
// Zero tails beyond this come from fresh pages instead of a memset, so a
// damaged archive that claims a huge block past its end costs no memory.
constexpr size_t ZERO_TAIL_FRESH = 1 << 20;

std::string bytes_count(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string cannot_allocate(uint64_t n)
{
    return "cannot allocate " + bytes_count(n);
}

std::string cut_short_reason(const ReadResult& r, uint64_t wanted)
{
    if (r.error != 0)
        return std::string(std::strerror(r.error)) + " after " + bytes_count(r.got) + " of " +
               std::to_string(wanted) + "; the rest is zeros";
    return "the archive ends after " + bytes_count(r.got) + " of " + std::to_string(wanted) +
           "; the rest is zeros";
}

// Copies a stored record inside the kernel where it can, else in chunks;
// either way it is never held whole. The part the archive does not hold
// stays a hole of zeros: the file is extended, not filled, so a damaged
// archive that claims 4 GiB costs neither time nor disk.
void write_stored(ExtractionContext& cx, const DirectoryRecord& rec, int out)
{
    uint64_t done = cx.archive.copy_to(rec.data_offset, out, rec.file_size);
    if (done == rec.file_size)
        return;
    const size_t chunk = rec.file_size < COPY_CHUNK ? rec.file_size : COPY_CHUNK;
    if (!cx.input.reserve_discard(chunk)) {
        cx.report.problem(rec.name, "reading stored bytes", cannot_allocate(chunk));
        return;
    }
    ReadResult last;
    while (done < rec.file_size) {
        const size_t want = size_t(rec.file_size - done < chunk ? rec.file_size - done : chunk);
        last = cx.archive.read_at(uint64_t(rec.data_offset) + done, cx.input.data(), want);
        if (last.got != 0) {
            if (int err = write_all(out, cx.input.data(), last.got); err != 0) {
                cx.report.problem(rec.name, "writing the file", std::strerror(err));
                return;
            }
            done += last.got;
        }
        if (last.got < want)
            break;
    }
    if (done == rec.file_size)
        return;
    cx.report.problem(rec.name, "reading stored bytes",
                      cut_short_reason({size_t(done), last.error}, rec.file_size));
    if (::ftruncate(out, off_t(rec.file_size)) != 0)
        cx.report.problem(rec.name, "writing the file", std::strerror(errno));
}

// How many of a block's missing bytes (past the archive's end, read as
// zeros) can make a difference to its expansion. In LZO1X zeros can only
// finish the instruction they fall into, as the rest of a literal run (at
// most file_size bytes, or the copy would overrun the output, and at most
// 255 per length byte the archive holds) or a distance; then a zero
// instruction byte starts a length that no zero ends, and the decompressor
// reads on to the end of its input without writing a byte. Feeding more
// zeros changes nothing but the time: 4 GiB of them take seconds, for every
// record that claims it.
uint64_t useful_zero_tail(uint64_t held, uint64_t file_size)
{
    constexpr uint64_t SLACK = 1024;  // instruction and distance bytes
    const uint64_t by_output = file_size + SLACK;
    const uint64_t by_lengths = 256 * held + SLACK;
    return by_output < by_lengths ? by_output : by_lengths;
}

// An LZO1X block writes at most 255 bytes per byte it holds (a length byte
// of zero adds 255), plus a little per instruction, so no block of `in`
// bytes needs more room than this, whatever its file_size claims.
uint64_t expansion_bound(uint64_t in)
{
    return 256 * in + 1024;
}

// Reads and expands a compressed record into cx.output_bytes. Returns the
// number of bytes to write (what the library reports, even for a damaged
// block), or -1 when the record can't be expanded at all.
int64_t expand_compressed(ExtractionContext& cx, const DirectoryRecord& rec)
{
    // The input is stored_size bytes; what the archive does not hold reads
    // as zeros, of which only the useful part is passed on.
    const uint64_t archive_size = cx.archive.size();
    const uint64_t held_max = archive_size > rec.data_offset ? archive_size - rec.data_offset : 0;
    const uint64_t held = held_max < rec.stored_size ? held_max : rec.stored_size;
    const uint64_t tail = useful_zero_tail(held, rec.file_size);
    const size_t in_size = size_t(rec.stored_size - held < tail ? rec.stored_size : held + tail);
    if (!cx.input.reserve_discard(in_size)) {
        cx.report.problem(rec.name, "reading stored bytes", cannot_allocate(in_size));
        return -1;
    }
    ReadResult r = cx.archive.read_at(rec.data_offset, cx.input.data(), in_size);
    uint8_t* in = cx.input.data();
    HeapBuffer fresh;
    if (r.got < rec.stored_size) {
        cx.report.problem(rec.name, "reading stored bytes", cut_short_reason(r, rec.stored_size));
        if (in_size - r.got > ZERO_TAIL_FRESH) {
            fresh = HeapBuffer::allocate_zeroed(in_size);
            if (fresh.failed()) {
                cx.report.problem(rec.name, "reading stored bytes", cannot_allocate(in_size));
                return -1;
            }
            std::memcpy(fresh.data(), in, r.got);
            in = fresh.data();
        } else {
            std::memset(in + r.got, 0, in_size - r.got);
        }
    }
    const uint64_t bound = expansion_bound(in_size);
    const size_t room = size_t(rec.file_size < bound ? rec.file_size : bound);
    if (!cx.output_bytes.reserve_discard(room)) {
        cx.report.problem(rec.name, "expanding the LZO1X block", cannot_allocate(room));
        return -1;
    }
    lzo_uint out_len = room;
    int rc = lzo1x_decompress_safe(in, in_size, cx.output_bytes.data(), &out_len, nullptr);
    // With less room than file_size, a literal run too long for the room
    // is refused as an output overrun before the input is checked; with all
    // of file_size it would have run out of input, as it can't be held.
    if (rc == LZO_E_OUTPUT_OVERRUN && room < rec.file_size)
        rc = LZO_E_INPUT_OVERRUN;
    if (rc != LZO_E_OK)
        cx.report.problem(rec.name, "expanding the LZO1X block",
                          "damaged block (LZO error " + std::to_string(rc) + "); " +
                              bytes_count(out_len) + " of " + std::to_string(rec.file_size) +
                              " written");
    else if (out_len != rec.file_size)
        cx.report.problem(rec.name, "expanding the LZO1X block",
                          "block expands to " + bytes_count(out_len) + ", not " +
                              std::to_string(rec.file_size));
    return int64_t(out_len);
}

}  // namespace

bool start_record(ExtractionContext& cx, const DirectoryRecord& rec)
{
    if (const NameVerdict v = check_name(rec.name); v != NameVerdict::ok) {
        cx.report.problem(rec.name, "refused", describe(v));
        return false;
    }
    if (cx.dry_run) {
        cx.report.record_started(rec);
        return false;
    }
    const int root = cx.output.root();
    const int root_error = errno;
    cx.report.record_started(rec);
    if (root < 0) {
        cx.report.problem(rec.name, std::string("creating folder ") + OUTPUT_FOLDER,
                          std::strerror(root_error));
        return false;
    }
    return true;
}

void write_record(ExtractionContext& cx, const DirectoryRecord& rec)
{
    split_name(rec.name, cx.path);

    // A compressed block is expanded before anything is created, so that a
    // record that can't be read leaves the tree as it was.
    int64_t expanded = 0;
    const bool has_file = !cx.path.file.empty();
    if (has_file && !rec.is_stored()) {
        expanded = expand_compressed(cx, rec);
        if (expanded < 0)
            return;
    }

    const OutputTree::Folder folder = cx.output.open_folders(cx.path.folders);
    if (folder.fd < 0) {
        cx.report.problem(rec.name, "creating folder " + std::string(folder.failed),
                          std::strerror(folder.error));
        return;
    }
    if (!has_file)
        return;
    UniqueFd out = create_output_file(folder.fd, cx.path.file, cx.keep);
    if (!out.valid()) {
        if (cx.keep && errno == EEXIST) {
            cx.report.file_kept(rec);
            return;
        }
        cx.report.problem(rec.name, "creating the file", std::strerror(errno));
        return;
    }
    if (rec.is_stored()) {
        write_stored(cx, rec, out.get());
    } else if (int err = write_all(out.get(), cx.output_bytes.data(), size_t(expanded)); err != 0) {
        cx.report.problem(rec.name, "writing the file", std::strerror(err));
    }
    if (::close(out.release()) != 0)
        cx.report.problem(rec.name, "writing the file", std::strerror(errno));
}

void extract_record(ExtractionContext& cx, const DirectoryRecord& rec)
{
    try {
        if (start_record(cx, rec))
            write_record(cx, rec);
    } catch (const std::bad_alloc&) {
        // The large buffers report their own failure; this is for the small
        // things a name needs (its folders, its path), which only a name of
        // millions of components makes large.
        report_out_of_memory(cx.report, rec);
    }
}

void report_out_of_memory(ExtractionReport& report, const DirectoryRecord& record)
{
    report.problem(record.name, "extracting", std::strerror(ENOMEM));
}

int run_extraction(const ExtractOptions& options, ExtractionReport& report)
{
    int error = 0;
    const ArchiveStream archive = ArchiveStream::open(options.start_dir, options.archive, error);
    if (!archive.valid()) {
        report.problem(options.archive, "opening the archive", std::strerror(error));
        return 0;
    }
    lzo_init();

    const LoadedDirectory loaded = load_directory(archive, [&](std::string_view what, std::string reason) {
        report.problem(options.archive, what, reason);
    });
    if (loaded.block.directory_size == 0 || loaded.allocation_failed)
        return 1;
    const uint32_t decode_size = loaded.decoded_size;
    const HeapBuffer& directory = loaded.bytes;

    // A dry run writes nothing, so it has nothing to share out.
    const unsigned jobs = options.dry_run ? 1 : options.jobs == 0 ? usable_cores() : options.jobs;
    // The records for a run on several threads: until memory runs short
    // for them. Then the ones gathered are extracted, and the walk goes on
    // one record after another, which gives the same.
    std::vector<DirectoryRecord> selected;
    bool gathering = jobs > 1;
    ExtractionContext context(archive, report, options.start_dir);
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
                extract_records(archive, options.archive, report, options.start_dir, options.keep, selected, jobs);
                selected = {};
                gathering = false;
            }
        }
        extract_record(context, rec);
        return true;
    });
    if (gathering)
        extract_records(archive, options.archive, report, options.start_dir, options.keep, selected, jobs);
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
