// Reading the records of an archive without extracting it, for programs
// that take a record's bytes themselves (db0 cat, libdb0): the records with
// the paths extraction writes them to, looked up by path; a record's bytes
// at any offset, through a cache of expanded records within a budget; and
// a record's bytes as a stream, in pieces, in order.
//
// The bytes are those extraction writes (format/record_contents.h): a
// stored record's part that the archive lacks reads as zeros, a damaged
// LZO1X block gives what the library expands it to. What went wrong is
// handed back as the extractor words it, once per record, so that a caller
// can show it or refuse the bytes.
//
// Nothing here prints, and nothing is shared between threads but the
// ArchiveRecords, which no call changes: a RecordReading or a RecordStream
// is used by one thread at a time, and any number of them side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "access/record_cache.h"
#include "format/record_contents.h"
#include "format/record_name.h"
#include "inspect/archive_inspection.h"
#include "names/name_codepage.h"

namespace db0 {

// What extraction makes of a record below the output folder.
enum class RecordOutput {
    file,     // a file at `path`
    folder,   // only folders (the name ends in a separator, or in ".")
    nothing,  // never extracted: data_offset 0, or a name the extractor refuses
};

struct RecordEntry {
    DirectoryRecord record;  // the name views the archive's directory
    // The folders and the file extraction writes, joined with '/': the
    // name's bytes as they are with the code page `bytes`, else UTF-8 (or
    // the bytes, for a name that did not convert). Empty for `nothing`.
    std::string path;
    RecordOutput output = RecordOutput::nothing;
    NameVerdict verdict = NameVerdict::ok;  // the extractor's check of the name
    const char* fallback = nullptr;         // why the name did not convert, if it didn't
};

// Where extraction writes `record`, read in the code page of `names`.
RecordEntry place_record(const DirectoryRecord& record, NameDecoder& names);

// An archive opened, its directory decoded and its records listed, as
// db0 list lists them: every record after record 0, in directory order,
// data_offset 0 included. Where a record goes (place_record) is worked out
// when it is asked for, so that opening costs no more than listing.
struct ArchiveRecords {
    InspectedArchive archive;
    Codepage names = Codepage::bytes;
    std::vector<DirectoryRecord> records;  // the names view the directory
    // The archive's damage (InspectedArchive::problems), then the listing's.
    std::vector<Finding> problems;
    // The archive's length when it was opened: reads serve the archive as
    // it was then (bytes appended later are not a block's).
    uint64_t archive_bytes = 0;

    // The record whose file extraction leaves at `path` (the last of those
    // that write it, whose bytes the file ends with), or nothing. The index
    // by path is made at the first call (from any thread), so that opening
    // costs none of it.
    std::optional<size_t> find(std::string_view path) const;

private:
    mutable std::once_flag indexed_;
    mutable std::vector<std::string> paths_;  // of every record, for the index
    mutable std::unordered_map<std::string_view, size_t> by_path_;  // views into paths_
};

// Opens `path` (relative to `dir` unless absolute) and lists its records
// with their paths in code page `names`. Returns nullptr, with `error` set
// to an errno value, when the file can't be opened. Throws std::bad_alloc
// when memory for the listing runs out.
std::unique_ptr<ArchiveRecords> open_records(const platform::Folder& dir, const std::string& path, Codepage names,
                                             int& error);

// What reading a record met: the extractor's problems with it (its name as
// the subject), and whether the bytes could not be had at all.
struct RecordTrouble {
    std::vector<Finding> problems;
    bool failed = false;  // no bytes: the block could not be expanded, or memory ran short
    int read_error = 0;   // the first read error among the problems
};

// The problem of reading a record that extraction writes no file for.
Finding not_extracted(const RecordEntry& entry);

// Random access to the records of one archive through a cache of expanded
// LZO1X records of at most `cache_bytes`. A record larger than the whole
// cache is expanded for the read that asks for it, and kept until another
// such record is read.
class RecordReading {
public:
    RecordReading(std::shared_ptr<const ArchiveRecords> records, uint64_t cache_bytes);
    RecordReading(const RecordReading&) = delete;
    RecordReading& operator=(const RecordReading&) = delete;

    // Up to `size` bytes of record `index`'s file at `offset` into `out`:
    // fewer only at the end of the file (0 at or past it). Records whose
    // `output` is not a file have no bytes: 0, with not_extracted() in
    // `trouble`. `trouble` gets what the record met, each time it is read.
    // A read of a whole LZO1X record that is not cached expands it straight
    // into `out`, past the cache.
    size_t read(size_t index, uint64_t offset, uint8_t* out, size_t size, RecordTrouble& trouble);

    // The file's length as extraction writes it: file_size, or for an
    // LZO1X record that was read and expands to another length, that one.
    uint64_t length(size_t index) const;

    RecordCache::Stats cache_stats() const { return cache_.stats(); }

private:
    RecordCache::Entry expanded(size_t index);

    std::shared_ptr<const ArchiveRecords> records_;
    NameDecoder names_;
    size_t placed_index_ = SIZE_MAX;  // the last record read, and where it goes
    RecordEntry placed_;
    RecordCache cache_;
    // What each record met when it was first read (reads of a cached
    // record meet it again), and the lengths found by expanding.
    std::unordered_map<size_t, RecordTrouble> met_;
    std::unordered_map<size_t, uint64_t> lengths_;
    HeapBuffer input_;  // a block's stored bytes, reused
    size_t large_index_ = SIZE_MAX;
    RecordCache::Entry large_;
};

// How a RecordStream takes a large LZO1X record (expands_as_stream).
enum class LargeRecords {
    // Expanded whole at the first read, which thus meets a damaged block's
    // problems before any byte is handed out.
    whole,
    // Expanded as a stream in the memory of a window: the reads get a
    // damaged block's bytes, the same ones, up to where the stream declines
    // it; the block is then expanded whole, and the read that does that
    // meets its problems.
    as_stream,
};

// One record's bytes from the start on, in pieces: a stored record is read
// in pieces of a fixed size, an LZO1X one is expanded whole at the first
// read, or a large one as a stream (LargeRecords). Seeking forward reads
// on; seeking back starts again.
class RecordStream {
public:
    // `names` reads the record's name (one of the archive's code page; a
    // caller that streams many records passes its own), else the stream
    // opens its own.
    RecordStream(std::shared_ptr<const ArchiveRecords> records, size_t index, NameDecoder* names = nullptr,
                 LargeRecords large = LargeRecords::whole);

    // The next up to `size` bytes into `out`; 0 at the end. What the record
    // met is added to `trouble` once, at the read that meets it.
    size_t read(uint8_t* out, size_t size, RecordTrouble& trouble);
    void seek(uint64_t offset) { position_ = offset; }
    uint64_t position() const { return position_; }
    size_t index() const { return index_; }
    const RecordEntry& entry() const { return entry_; }
    // The file's length (known for an LZO1X record once it was expanded).
    uint64_t length() const { return length_; }

private:
    // A large record's stream, from the block's start.
    struct Streamed {
        StreamBuffers buffers;
        std::optional<Lzo1xStream> stream;
        uint64_t next_byte = 0;  // of the archive, for the stream's source
    };
    // The stream's bytes from position_ on into `out`, or false when it
    // declined (or its buffers can't be had).
    bool read_streamed(uint8_t* out, size_t size, size_t& got);

    std::shared_ptr<const ArchiveRecords> records_;
    size_t index_;
    RecordEntry entry_;
    uint64_t position_ = 0;
    uint64_t length_ = 0;
    bool expanded_ = false;
    bool told_ = false;
    HeapBuffer input_;
    HeapBuffer bytes_;
    std::unique_ptr<Streamed> streamed_;  // while a large record streams
};

}  // namespace db0
