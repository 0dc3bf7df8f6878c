// The archive "gamedata.db0" and its extraction.
//
// Layout (every number a 32-bit little-endian unsigned integer, every offset
// absolute from the start of the file):
//
//   offset 0                  ArchiveHeader (8 bytes): unused, directory_offset
//   directory_offset          DirectoryBlockHeader (20 bytes): 4 unused words,
//                             directory_size
//   directory_offset + 20     the compressed directory stream (see
//                             dirdecode/directory_decoder.h), which decodes to
//                             directory_size bytes
//   anywhere                  each record's stored bytes, reached by its
//                             data_offset alone
//
// The decoded directory is records laid end to end: a name of L bytes (no
// zero byte; L may be 0), a zero byte, then 16 bytes: unused, data_offset,
// file_size, stored_size. A record is L + 17 bytes; the last one ends exactly
// at directory_size. Record 0 is never extracted, nor a record whose
// data_offset is 0. Names are byte strings taken as they are; the byte 0x5C
// (backslash) and no other separates folder names. Equal sizes mean the
// stored bytes are the file itself; otherwise they are one LZO1X block that
// expands to file_size bytes. The contents are never inspected to decide.
//
// Nothing in the file is validated (no signature, version or checksum), so
// everything here is written to take any bytes: reads are bounded by the
// buffers they read, sizes are checked before they size an allocation, and
// every path is resolved below a folder handle of the output folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names/name_codepage.h"

namespace db0 {

namespace platform {
class Folder;
}

inline constexpr const char* ARCHIVE_NAME = "gamedata.db0";
inline constexpr const char* OUTPUT_FOLDER = "gamedata";

inline constexpr size_t ARCHIVE_HEADER_SIZE = 8;
inline constexpr size_t BLOCK_HEADER_SIZE = 20;
// A record's terminator and four fields follow its name.
inline constexpr size_t RECORD_TAIL_SIZE = 17;
inline constexpr char NAME_SEPARATOR = '\\';

struct ArchiveHeader {
    uint32_t unused = 0;
    uint32_t directory_offset = 0;
};

struct DirectoryBlockHeader {
    uint32_t unused[4] = {};
    uint32_t directory_size = 0;
};

inline uint32_t load_u32le(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store_u32le(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

ArchiveHeader parse_archive_header(std::span<const uint8_t, ARCHIVE_HEADER_SIZE> bytes);
DirectoryBlockHeader parse_block_header(std::span<const uint8_t, BLOCK_HEADER_SIZE> bytes);

// How much of a directory_size is worth decoding, for an archive of
// `archive_size` bytes whose compressed directory starts at `stream_at`:
// directory_size itself, or less when the bytes the file holds from there on
// can't decode to that much (the coding gives at most 60 bytes for 10 bits),
// as the rest would be decoded from zero bits past the file's end. Without
// this a few bytes could make a reader decode and hold 4 GiB.
uint32_t decodable_directory_size(uint64_t archive_size, uint64_t stream_at, uint32_t directory_size);
// The reason to report when decodable_directory_size cut a directory.
std::string directory_cut_reason(uint32_t directory_size, uint32_t decoded);

// One record of the decoded directory as the walk hands it on.
struct DirectoryRecord {
    std::string_view name;  // the name bytes, inside the directory buffer
    uint32_t data_offset = 0;
    uint32_t file_size = 0;
    uint32_t stored_size = 0;
    size_t index = 0;      // 1 for the first record after record 0
    size_t position = 0;   // where the record starts in the directory

    bool is_stored() const { return stored_size == file_size; }
};

// ---------------------------------------------------------------------------
// The walk

struct WalkResult {
    size_t records = 0;  // records after record 0 that were handed on
    // false when a record did not fit the directory: its name had no zero
    // byte, or its fields ran past the end. The walk stops there; `stop_at`
    // is where that record starts. An empty directory is complete.
    bool complete = true;
    size_t stop_at = 0;
};

// Return false from a visitor to stop the walk early.
using RecordVisitor = std::function<bool(const DirectoryRecord&)>;

// Steps through every record after record 0, in directory order, extracted
// or not (data_offset 0 included). Never reads outside `directory`.
WalkResult walk_records(std::span<const uint8_t> directory, const RecordVisitor& visit);

// walk_records in steps, over a directory that is still being written (as
// it is decoded): each step takes the records that lie within the bytes
// written so far, and the last, over the whole directory, ends the walk as
// walk_records ends it. The same records, in the same order, with the same
// result, however the steps fall.
class RecordWalker {
public:
    explicit RecordWalker(std::span<const uint8_t> directory) : dir_(directory) {}

    // Hands on every record after record 0 that lies within the first
    // `available` bytes and was not handed on before; reads nothing past
    // them. Returns false once the walk is over: the whole directory was
    // available and walked, a record did not fit it, or `visit` returned
    // false; true while records may follow.
    bool advance(size_t available, const RecordVisitor& visit);
    const WalkResult& result() const { return result_; }

private:
    std::span<const uint8_t> dir_;
    WalkResult result_;
    size_t pos_ = 0;    // where the next record starts
    size_t index_ = 0;  // its index; 0 until record 0 is stepped over
    bool over_ = false;
};

// Like walk_records, but hands on only the records that are to be extracted
// (data_offset not 0).
WalkResult walk_directory(std::span<const uint8_t> directory, const RecordVisitor& visit);

// ---------------------------------------------------------------------------
// Names

enum class NameVerdict {
    ok,
    parent_component,  // a component is exactly ".."
    holds_slash,       // a component holds '/'
    holds_colon,       // a component holds ':' (a drive or stream name)
    // A component the system takes for something else: on Windows a
    // device name or one with a trailing dot or space
    // (platform::reserved_name); never on Linux.
    reserved_by_system,
};

// The check that keeps every record below the output folder, and every
// file where its name says. Components are split at every backslash;
// empty ones and "." pass (they add no folder).
NameVerdict check_name(std::string_view name);
const char* describe(NameVerdict verdict);

// A checked name split for writing: the folders to walk into (no empty and
// no "." component), then the file name, empty when there is no file (the
// name was empty, ended in a backslash, or ended in ".").
struct RecordPath {
    std::vector<std::string_view> folders;
    std::string_view file;
};
void split_name(std::string_view name, RecordPath& out);

// A name read in a code page (names/name_codepage.h) and checked for
// writing. The check applies to the bytes, split at every backslash as the
// format does, and again to the components they convert to, so that
// neither reading of the name can leave the output folder.
struct NameReading {
    NameVerdict verdict = NameVerdict::ok;
    // Set when the name did not convert and is taken as its bytes: why.
    const char* fallback = nullptr;
};
// Checks `name` and, when it passes, replaces `out` with its folders and
// file as the decoder reads them (views valid until the decoder's next
// call; for `bytes`, into `name`). With `bytes` this is check_name and
// split_name.
NameReading read_name(NameDecoder& names, std::string_view name, RecordPath& out);

// ---------------------------------------------------------------------------
// Reporting

// What the run tells its user. The library never prints; the program gives
// it a report that does.
class ExtractionReport {
public:
    virtual ~ExtractionReport() = default;
    // The progress line of a record, "<name>...OK". It comes before the
    // record's bytes are read, so it says nothing about the outcome.
    virtual void record_started(const DirectoryRecord& record) = 0;
    // A failure: `subject` is the record's name or the archive's, `what` the
    // step that failed, `reason` why.
    virtual void problem(std::string_view subject, std::string_view what, std::string_view reason) = 0;
    // A record's file was not written because something of its name
    // already exists (ExtractOptions::keep).
    virtual void file_kept(const DirectoryRecord& record) { (void)record; }
    // Something the user should know that fails nothing: a name that did
    // not convert from ExtractOptions::names and is written as its bytes
    // (it comes before the record's progress line); fewer threads could be
    // started than asked for, or memory ran short for the run on several
    // threads, which then goes on as the one-thread run. A report that does
    // not tell warnings apart takes it as a problem.
    virtual void warning(std::string_view subject, std::string_view what, std::string_view reason)
    {
        problem(subject, what, reason);
    }
};

// ---------------------------------------------------------------------------
// One record

// Per-run state of the extraction: the archive, the output folder and the
// buffers that records reuse (archive/record_extractor.h).
struct ExtractionContext;

// Extracts one record: checks its name (a refused name is reported and
// nothing else happens), creates "gamedata", reports the progress line,
// reads and, where the sizes differ, expands the stored bytes, creates the
// record's folders and writes its file. Every failure is reported and ends
// only this record. A folder that can't be created or entered ends the
// record with nothing written, so a file never lands in a folder above the
// one its name says.
void extract_record(ExtractionContext& context, const DirectoryRecord& record);

// ---------------------------------------------------------------------------
// The run

struct ExtractOptions {
    // Folder that holds the archive and receives "gamedata"; nullptr for the
    // current one. It is never changed (no chdir).
    const platform::Folder* start_dir = nullptr;
    // Archive file, relative to start_dir unless absolute.
    std::string archive = ARCHIVE_NAME;
    // When set, only the records for which it returns true are extracted;
    // the others are passed over as if their data_offset were 0.
    std::function<bool(const DirectoryRecord&)> select;
    // Leave whatever already exists untouched: a record's file is created
    // only where nothing of its name exists (O_CREAT | O_EXCL), else the
    // record is reported to report.file_kept() and nothing is written.
    bool keep = false;
    // Check the names and report every record that would be extracted, and
    // touch nothing: no folder or file is created, no stored byte is read.
    bool dry_run = false;
    // Threads that write files; 0 means one per core this process may use.
    // What the run shows and leaves behind is the same for every count.
    unsigned jobs = 1;
    // The code page of the names. `bytes` is the format's own rule: every
    // backslash separates and the bytes are the file names. With another,
    // a name splits at the backslashes that are characters of it and its
    // components are created as UTF-8; a name that does not convert is
    // reported to report.warning() and written as its bytes.
    Codepage names = Codepage::bytes;
};

// Opens the archive, decodes its directory and extracts every record after
// record 0 whose data_offset is not 0 below "gamedata", in directory order.
// Returns 1 after a run, whatever happened to single records, and 0 when
// the archive can't be opened (nothing is then created). Every failure goes
// to report.problem(); stdout-worthy progress to report.record_started().
// Writes nothing outside start_dir/gamedata except through folders or links
// that already exist there. Memory and time are bounded by the file, not by
// the sizes it claims: a directory_size beyond what the compressed bytes the
// file holds can decode to is cut to that (and reported), and of a block
// that the file holds only in part no more zeros are expanded than can
// change its result.
int run_extraction(const ExtractOptions& options, ExtractionReport& report);

// The tool's own run: "gamedata.db0" in the current folder, every record,
// one writing thread per core.
int run_extraction(ExtractionReport& report);

}  // namespace db0
