// Building an archive from a folder tree (`man db0`, pack, has what the
// user sees: names, order, storage, refusals).
//
// The layout: records sorted byte-wise by name, their bytes after the
// header in that order, then the directory block, so the same tree always
// gives the same bytes, whatever the number of threads. Record 0 and every
// field the reader does not examine are zero; every record gets a
// data_offset other than 0, which would mean "not extracted". A block is
// kept by keeps_lzo1x_block's rule.
//
// The archive is written to a pending file beside the target and put in
// its place only when complete, so a failed pack never leaves a partial
// archive, nor touches an existing one. Memory is bounded: files are
// compressed a few at a time (each one whole, as an LZO1X block needs) and
// written out in order, never the archive whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/archive_format.h"
#include "lzo1x/lzo1x.h"
#include "names/name_codepage.h"

namespace db0 {

struct PackOptions {
    std::string source;                  // the folder to pack
    std::string archive = ARCHIVE_NAME;  // the file to write
    CompressionLevel level = CompressionLevel::fast;
    // Follow symbolic links to regular files and folders; a link to a
    // folder that holds it (a loop) is refused.
    bool follow = false;
    // Threads that compress; 0 for one per processor this process may use.
    unsigned threads = 0;
    // The code page of the names. `bytes`: file names are taken as they are.
    // Another: each file or folder name is converted from UTF-8 to it; one
    // it can't represent is refused, and one that is not UTF-8 is packed as
    // its bytes with a warning (what a name that did not convert was
    // unpacked as). A name is packed only when the reader, in the same code
    // page, reads it back as the same path.
    Codepage names = Codepage::bytes;
    // Replace an existing archive of that name (archive_target.h).
    bool force = false;
};

// How far a writer has got: the records it has written of those it
// writes, and their bytes (of the files' contents; compact and pack --like
// count the stored bytes they copy too).
struct PackProgress {
    size_t files_done = 0;
    size_t files_total = 0;
    uint64_t bytes_done = 0;
    uint64_t bytes_total = 0;
    std::string_view current;  // the record written next, its name as stored; empty after the last
};

// What the packer tells its user; it prints nothing itself.
class PackReport {
public:
    virtual ~PackReport() = default;
    // Something passed over (a link, a special file); the pack goes on.
    virtual void warning(std::string_view subject, std::string_view what, std::string_view reason) = 0;
    // A failure: the pack ends without an archive. Refusals found while
    // scanning are all reported before it ends.
    virtual void problem(std::string_view subject, std::string_view what, std::string_view reason) = 0;
    // Before each record is written, and once after the last.
    virtual void progress(const PackProgress& progress) { (void)progress; }
};

// Reports that the record `name`, of `bytes`, is written next, and counts
// it in `progress` as done for the report after it.
inline void report_next(PackProgress& progress, std::string_view name, uint64_t bytes, PackReport& report)
{
    progress.current = name;
    report.progress(progress);
    ++progress.files_done;
    progress.bytes_done += bytes;
}

// Reports that the last record is written.
inline void report_last(PackProgress& progress, PackReport& report)
{
    progress.current = {};
    report.progress(progress);
}

struct PackResult {
    bool written = false;  // the archive is in place
    size_t files = 0;
    size_t folders = 0;    // records of empty folders
    size_t compressed = 0; // files kept as LZO1X blocks
    uint64_t file_bytes = 0;
    uint64_t archive_bytes = 0;
    size_t directory_bytes = 0;        // the directory decoded
    size_t directory_stream_bytes = 0; // the directory as stored, coded
};

// Packs options.source into options.archive (both relative to the current
// folder unless absolute). Refused before anything is written, with every
// reason reported: a name the reader would refuse or split differently (a
// component holding a backslash or ":"), a file over MAX_FILE_BYTES, a
// folder or file that can't be read, a link loop. A file that changes size
// while it is packed, a write error, or an archive that would pass
// MAX_ARCHIVE_BYTES ends the pack with no archive written, and so does an
// interruption (platform::check_interruption()). Refused as well, before
// the scan: a target that check_target() refuses (an existing one without
// `force`, a read-only one). On success `written` is set and the old
// archive of that name, if any, is replaced, its mode kept.
PackResult pack_archive(const PackOptions& options, PackReport& report);

}  // namespace db0
