// Reading an archive to list and check it, without extracting anything.
//
// Everything here returns values; nothing prints. Problems are Findings,
// phrased like the extractor's reports (subject, the step that failed, why),
// so that a program can print them in the one house style.
//
// Like the extractor, these functions take any bytes: every read is bounded
// by the file, sizes from the file are checked against it before they size
// an allocation, and a damaged archive gives findings, never a crash.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/archive_format.h"
#include "format/archive_stream.h"
#include "format/directory_loader.h"
#include "common/heap_buffer.h"

namespace db0 {

struct Finding {
    std::string subject;  // a record's name (bytes as stored) or the archive's
    std::string what;     // the step that failed
    std::string reason;   // why
};

// An archive opened and its directory decoded.
struct InspectedArchive {
    std::string path;
    ArchiveStream stream;
    uint64_t file_bytes = 0;  // length of the archive file
    ArchiveHeader header;
    DirectoryBlockHeader block;
    // The decoded directory: block.directory_size bytes, or fewer when the
    // file can't hold a stream for that many (see decodable_directory_size).
    HeapBuffer directory;
    // The coded directory's length after the block header (see
    // LoadedDirectory::stream_bytes).
    uint64_t directory_stream_bytes = 0;
    // Damage met while opening: headers or the compressed directory cut
    // short by the end of the file, read errors, a directory too large to
    // allocate (then `directory` is empty).
    std::vector<Finding> problems;
    // The first read error met in the headers or the coded directory (see
    // LoadedDirectory::read_error): then `directory` is not the archive's.
    int read_error = 0;
    // Whether the file can be an archive at all (format/archive_verdict.h).
    ArchiveVerdict verdict;
};

// Opens `path` (relative to folder `dir` unless absolute), reads both
// headers and decodes the directory, as the extractor does: parts of the
// headers or of the directory stream past the end of the file read as
// zeros, and each such cut is recorded in `problems`. Returns false, with
// `error` set to an errno value, only when the file can't be opened.
// With `watch`, the directory is also handed to a reader while it is
// decoded (format/directory_loader.h). With `directory_offset`, the archive
// is read as an earlier version of it: with the directory block there
// taken for the one the header points at (header.directory_offset holds it).
bool open_archive(const platform::Folder& dir, const std::string& path, InspectedArchive& out, int& error,
                  DirectoryWatch* watch = nullptr, std::optional<uint32_t> directory_offset = std::nullopt);

// The one line for a file that can't be an archive of this kind ("cut
// short: ...", "not an archive of this kind: ..."), which every command
// says in place of `problems` (they are what the verdict explains), or
// nothing for a file that can be one.
std::optional<Finding> verdict_finding(const InspectedArchive& archive);

// ---------------------------------------------------------------------------
// Listing

enum class RecordStorage {
    stored,   // equal sizes: the bytes are the file
    lzo1x,    // one LZO1X block
    skipped,  // data_offset 0: never extracted
};
RecordStorage storage_of(const DirectoryRecord& record);
const char* storage_name(RecordStorage storage);

struct ListTotals {
    size_t records = 0;  // after record 0
    size_t stored = 0;
    size_t lzo1x = 0;
    size_t skipped = 0;
    // Over the records that are extracted (skipped ones not counted).
    uint64_t file_bytes = 0;
    uint64_t stored_bytes = 0;
};

struct Listing {
    // Every record after record 0 in directory order, data_offset 0
    // included. The names are views into archive.directory.
    std::vector<DirectoryRecord> records;
    ListTotals totals;
    // A record that did not fit the directory ends the listing there; then
    // `problems` says where.
    std::vector<Finding> problems;
};

Listing list_records(const InspectedArchive& archive);

// ---------------------------------------------------------------------------
// Everything the extractor ignores

struct ByteRange {
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct ArchiveLayout {
    uint32_t header_word = 0;           // the header's first word
    uint32_t block_words[4] = {};       // the block header's first four words
    // Record 0 whole (read_record0): absent when the directory is too
    // short to hold its name's zero byte and its fields.
    std::optional<RecordFields> record0;
    uint64_t directory_stream_bytes = 0;
    // The ranges of the file that neither the headers, nor the coded
    // directory, nor the stored bytes of any record after record 0 reach,
    // in file order.
    std::vector<ByteRange> dead;
    uint64_t dead_bytes = 0;
};

// `listing` must be list_records(archive).
ArchiveLayout describe_layout(const InspectedArchive& archive, const Listing& listing);

// The parts of [0, file_size) that no range of `reached` covers, in order.
// `reached` may overlap and run past file_size; it is sorted in place.
std::vector<ByteRange> unreached_ranges(uint64_t file_size, std::vector<ByteRange>& reached);

// ---------------------------------------------------------------------------
// Checking

struct Verification {
    size_t records_checked = 0;  // extracted records (data_offset not 0)
    bool stopped = false;        // the caller's progress stopped the check
    // What is legal but worth knowing, so not problems: first, in directory
    // order, the records whose stored bytes overlap the header's
    // directory_offset word, which no in-place rewrite can keep
    // (covers_directory_offset_word); then the records whose stored bytes
    // overlap another's (a block may be shared), one per record that
    // overlaps an earlier one in the order of data_offset, naming the
    // record it overlaps.
    std::vector<Finding> notes;
    // archive.problems first, then one finding per damaged record in
    // directory order, then one if the records did not fit the directory.
    std::vector<Finding> problems;
};

// Checks what an extraction would meet, writing nothing: that the records
// fit directory_size; for every extracted record, that its name passes the
// extractor's check, that its stored bytes lie inside the file, and that an
// LZO1X block expands without error to exactly file_size bytes. Memory use
// is bounded by the largest record, whose size the file has shown to hold.
// Records that share stored bytes, or hold the header's word, are noted.
// `before_record`, when given, is called before each extracted record is
// checked, in directory order; returning false stops the check there, with
// what was found so far.
using VerifyProgress = std::function<bool(const DirectoryRecord&)>;
Verification verify_archive(const InspectedArchive& archive, const VerifyProgress& before_record = {});

// ---------------------------------------------------------------------------
// Names for scripts

// Whether a name is well-formed UTF-8: is_utf8 (names/name_codepage.h).

// `bytes` as a JSON string, quotes included. Well-formed UTF-8 sequences
// stay as they are, but for the control characters (U+0000 to U+001F and
// U+007F to U+009F), which become \u00NN, so that a line of JSON can't
// drive the terminal that shows it; each byte that is not part of one
// becomes the escape
// \udcNN (a lone low surrogate, NN the byte in hex), the convention by which
// such strings give their bytes back exactly (Python: 'surrogateescape').
std::string json_string(std::string_view bytes);

// `bytes` in lower-case hex, two digits per byte.
std::string hex_bytes(std::string_view bytes);

// A name as the JSON of `db0 list --json` gives it: the member "KEY" with
// the name (json_string), and "KEY_hex" with its bytes where it is not
// UTF-8.
std::string json_name(const char* key, std::string_view name);
// A name read in a code page: "name", the converted name, and "name_hex",
// its bytes, always (the converted name is not what the archive holds).
std::string json_converted_name(std::string_view shown, std::string_view bytes);

}  // namespace db0
