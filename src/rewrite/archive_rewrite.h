// Changing an archive that a game reads: db0 update, db0 compact and db0
// pack --like. What they keep, change and refuse, as their user sees it,
// is told in `man db0` (doc/db0.1.scd); what the code guarantees:
//
// - Everything a rewrite was not asked to change stays byte for byte, as
//   the game's reader may read more than the extractor does: the record
//   order, record 0 whole, each record's unexamined word (a replaced one
//   keeps its own), the header's first word and the block header's four
//   words, the records whose data_offset is 0, and the stored bytes of
//   every record not replaced (rewrite_plan.h).
// - A file belongs to the record it extracts to (record_match.h); one
//   equal to what its record holds keeps the stored bytes as they are
//   (content_check.h); a new block keeps its record's storage
//   (fresh_blocks.h).
// - Nothing here prints: every line goes to a RewriteReport. Every refusal
//   is reported before anything is written, and a refused or failed run
//   leaves the archive and the source tree as they were (update cuts off
//   what it appended; compact and pack --like rename a complete file into
//   place). An interruption (platform::check_interruption(), asked before
//   every step forward) is such a failure: the run undoes what it did and
//   reports "stopped" with the state it left.
// - No archive is replaced by surprise: compact -o and pack --like refuse
//   an existing target without `force`, and a read-only one always
//   (pack/archive_target.h); a replaced archive keeps its mode.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/update_trailer.h"
#include "layers/layer_stack.h"
#include "pack/archive_packer.h"

namespace db0 {

enum class RecordChange {
    replaced,  // new stored bytes for a record
    added,     // a file that had no record
    removed,   // dropped by a --remove pattern, or (pack --like) its file is gone
};
const char* change_name(RecordChange change);

// What the rewriters tell their user: PackReport's warnings and problems,
// and one change per record replaced, added or removed, in the new
// directory's order (removed ones where they stood), once the new archive
// is in place (or, for a dry run, would be).
class RewriteReport : public PackReport {
public:
    virtual void change(RecordChange change, std::string_view name) = 0;
    // Something the user should know that is neither a warning nor a
    // failure (where the backup went). A warning line unless overridden.
    virtual void note(std::string_view subject, std::string_view what, std::string_view reason)
    {
        warning(subject, what, reason);
    }
};

// ---------------------------------------------------------------------------
// Updating in place

// The points of an in-place update at which a test may make it fail or
// stop. Counted from 1 per kind, in the order they happen.
enum class WriteStep {
    write,     // one write of appended bytes, or of the header's word
    flush,     // one flush to the disk
    truncate,  // one change of the file's length (extending or cutting back)
};
const char* step_name(WriteStep step);

// Test-only: called around each step of an in-place update. before()
// returns 0 to let the step run, or an error for the step to fail with
// instead; after() runs once the step is done. Either may end the process.
class WriteFaults {
public:
    virtual ~WriteFaults() = default;
    virtual int before(WriteStep step, unsigned count) = 0;
    virtual void after(WriteStep step, unsigned count) = 0;
};

struct UpdateOptions {
    std::string archive = ARCHIVE_NAME;
    // The layers whose files go in, applied in this order, a later one
    // winning (layers/layer_stack.h): folders, or archives. One folder is
    // what db0 update has always taken.
    std::vector<std::string> layers;
    // Empty (or the archive itself): change the archive in place. Else the
    // result is written here, beside its target, and the archive is left
    // as it is.
    std::string output;
    std::vector<std::string> remove;  // patterns, as db0 unpack takes them
    CompressionLevel level = CompressionLevel::fast;
    bool dry_run = false;             // report what would change; write nothing
    // Update an archive whose directory is damaged; with `output`, also
    // replace an existing file there.
    bool force = false;
    bool backup = false;              // keep the old archive as ARCHIVE.bak (or .bak.N) first
    // Apply a layer whose base stamp names another archive, with a warning.
    bool any_base = false;
    // Match paths with letter case folded (layer_paths.h, fold_case()); the
    // tool sets it on Windows, whose file systems always fold.
    bool fold_case = false;
    unsigned threads = 0;             // 0: one per usable core
    // The code page of the names (names/name_codepage.h): files are matched
    // to the records whose names, read in it, extract to them; names added
    // are written in it; patterns match the names as read in it.
    Codepage names = Codepage::bytes;
    WriteFaults* faults = nullptr;    // tests only
};

struct UpdateResult {
    bool done = false;  // the new archive is in place (dry run: would be)
    bool in_place = true;  // the archive itself changed (or would be)
    size_t replaced = 0;
    size_t added = 0;
    size_t removed = 0;
    size_t unchanged = 0;        // files equal to their records
    uint64_t base_bytes = 0;     // the archive's length before
    uint64_t appended = 0;       // bytes added at the end of the archive
    uint64_t archive_bytes = 0;  // its length afterwards
    size_t directory_bytes = 0;
    size_t directory_stream_bytes = 0;
    // What each layer did to what lay below it, in their order.
    std::vector<LayerCounts> layers;
};

// Updates options.archive from the files of the layers: every regular
// file replaces the record whose extraction writes its path or, when no
// record does, is added after the last record, in byte order of the names;
// records whose names match a `remove` pattern are dropped, and files
// whose names match one are left out; whiteouts and opaque folders take
// away what lies below them (layers/layer_stack.h). A file equal to what
// lies below it leaves that alone. When nothing changes, nothing is
// written (with `output`, the archive is copied there as it is).
//
// In place and crash-safe: the new stored bytes, the new directory block
// and the trailer that leads back to the version before (so that
// revert_archive can make it current again) are appended after the end of
// the file (after the end of every byte a reader reaches, should a record
// run past it, so that what the old archive reads stays the same), and
// flushed to the disk; only then is the header's directory_offset
// rewritten (one aligned 4-byte write inside the first sector) and flushed
// again. The old directory is never
// overwritten, so a crash or a full disk at any point leaves the old
// archive or the new one, each readable as a whole; after a failure the
// appended bytes are cut off again where possible (they are harmless
// where not: nothing reads them). Records keep their bytes where they
// are, so a reader that has the old directory still reads the same bytes.
//
// With `output`, the same appended to a copy of the archive (sharing its
// extents where the file system can, else copied inside the kernel),
// written beside `output` and renamed into place once complete and on the
// disk (PendingFile): the archive is never written, and a crash leaves
// `output` as it was or the new archive whole. The copy keeps the
// archive's history, and its trailer leads back to it, so db0 revert on
// `output` gives the archive as it was.
//
// Refused before anything is written, exit status 1 for the tool, every
// reason reported: a layer refused by read_layer() or by its base stamp
// (check_layer_bases(), unless `any_base`); a file of 4 GiB or more; a
// result that would pass 4 GiB (with the figure); a `remove` pattern that
// matches no record; an archive whose directory is damaged (unless
// `force`); a record whose stored bytes overlap the header's
// directory_offset word, which the update must rewrite (`force` or not);
// an archive that is read-only or can't be opened for writing (in place);
// an archive or `output` inside a folder layer, or named as an archive
// layer; an `output` that check_target() refuses.
//
// `backup` (in place only) copies the archive as copy_archive() does,
// complete and on the disk, before the first write, to a name that
// no file has: ARCHIVE.bak, else ARCHIVE.bak.N, N one more than the
// highest such number there (as cp --backup=numbered counts); a note
// says where.
//
// An interruption before the header's word is on the disk is a failure
// like a full disk: the appended bytes are cut off and the old word kept.
// After that the update is done and an interruption changes nothing.
UpdateResult update_archive(const UpdateOptions& options, RewriteReport& report);

// ---------------------------------------------------------------------------
// Seeing what layers do, and making a layer from a difference

struct LayersOptions {
    std::string archive = ARCHIVE_NAME;
    std::vector<std::string> layers;
    bool fold_case = false;  // as UpdateOptions::fold_case
    bool any_base = false;   // as UpdateOptions::any_base
    unsigned threads = 0;
    Codepage names = Codepage::bytes;
};

// What the layers do to one path (layer_stack.h, PathEvent).
struct PathLayers {
    std::string path;  // as the first layer that touches it names it
    std::vector<std::pair<size_t, LayerAction>> actions;  // (layer, action), in layer order
    size_t wins = 0;   // the last layer that acts on it
    // Two or more layers set it to different contents: one takes away
    // what another set, or sets other bytes than the one before it.
    bool conflict = false;
};

struct LayersResult {
    bool done = false;
    std::vector<PathLayers> paths;    // in order of paths as compared
    std::vector<LayerCounts> layers;  // as UpdateResult::layers
};

// Stacks the layers over the archive as update_archive would, writing
// nothing. Layers are refused as update_archive refuses them.
LayersResult describe_layers(const LayersOptions& options, RewriteReport& report);

struct DiffOptions {
    std::string a;  // an archive, or a folder
    std::string b;
    // Empty, or where to write the layer that turns `a` into `b`: a folder,
    // or an archive when it ends in ".db0".
    std::string layer;
    bool force = false;  // replace an existing layer archive
    unsigned threads = 0;
    Codepage names = Codepage::bytes;  // the code page of both archives' names
};

enum class DiffKind {
    added,    // in b only
    removed,  // in a only
    changed,  // other bytes
    stored_otherwise,  // two archives: the same bytes, stored otherwise (no difference)
};
// "added", "removed", "changed", "stored".
const char* diff_kind_name(DiffKind kind);

struct DiffEntry {
    DiffKind kind = DiffKind::added;
    std::string path;  // a key (layer_paths.h); a folder's
    bool folder = false;  // a folder with nothing below it
    uint64_t size_a = 0;
    uint64_t size_b = 0;
};

struct DiffResult {
    bool done = false;
    std::vector<DiffEntry> entries;  // in order of paths
    size_t same = 0;  // files in both, the same bytes
    // What the layer holds, when one was written.
    size_t layer_files = 0;
    size_t layer_removals = 0;
    bool layer_stamped = false;  // with the base stamp of `a` (an archive)

    bool differ() const
    {
        return std::any_of(entries.begin(), entries.end(), [](const DiffEntry& e) { return e.kind != DiffKind::stored_otherwise; });
    }
};

// Compares two trees by the paths extraction writes (an archive's) or a
// folder holds, files by their bytes (content_compare.h), folders only
// where one tree has one with nothing below it that the other lacks.
// Markers of layers are plain files here.
//
// With `layer`, also writes the layer that turns `a` into `b`
// (layer_stack.h): every file of `b` that `a` lacks or holds otherwise, a
// whiteout for every path of `a` that `b` lacks (the topmost one: a
// folder, not everything in it), an opaque marker in every folder that
// holds nothing in `b` but something in `a` (or that `a` lacks), and a
// .db0-base for `a` when it is an archive. `update_archive` of `a` with
// that layer gives an archive that extracts to exactly `b`. A folder layer
// is written into a new folder (an existing empty one is taken), an
// archive layer as db0 pack writes an archive (refused where
// check_target() refuses); a layer folder that exists and holds anything
// is refused. A file of `b` that can't be read, or a failed write, is
// reported and leaves the folder with what was written so far.
DiffResult diff_trees(const DiffOptions& options, RewriteReport& report);

// ---------------------------------------------------------------------------
// Going back: the versions that update trailers chain back to
// (format/update_trailer.h)

struct VersionInfo {
    uint32_t directory_offset = 0;
    // The update that wrote this version, as its trailer tells; none for
    // the oldest, the archive as it was before the first update kept.
    std::optional<UpdateTrailer> update;
    size_t records = 0;    // after record 0, as far as its directory reads
    bool damaged = false;  // its directory is damaged
};

struct ArchiveHistory {
    bool opened = false;
    // Oldest first: versions[i] is version i. Empty when the archive keeps
    // no earlier version.
    std::vector<VersionInfo> versions;
    size_t current = 0;  // the version the header points at
};

// Reads the versions of `archive`, decoding each one's directory. Reports
// only a file that can't be opened (then `opened` is false).
ArchiveHistory read_history(const std::string& archive, RewriteReport& report);

struct RevertOptions {
    std::string archive = ARCHIVE_NAME;
    std::optional<size_t> to;  // the version to make current; none: the one before the current one
    bool force = false;        // make a version current whose directory is damaged
    WriteFaults* faults = nullptr;  // tests only
};

struct RevertResult {
    bool done = false;  // version `to` is current (nothing written when it already was)
    size_t from = 0;    // the version that was current
    size_t to = 0;
    size_t records = 0;  // of version `to`
};

// Makes an earlier (or, after a revert, a later) version of the archive
// current again, by the header write update_archive makes last: the 4
// bytes of directory_offset in one write, flushed; on failure the old word
// is written back. Nothing else changes, so every version stays as
// reachable as it was, and reverting again goes back or forth. A crash at
// any point leaves the version that was current or the one asked for.
//
// Refused before anything is written, every reason reported: an archive
// that keeps no earlier versions; a version it does not have (or, without
// `to`, none before the current one); a record of the current directory
// whose stored bytes overlap the header's directory_offset word
// (header_word_is_free); a version whose directory is damaged (unless
// `force`); an archive that is read-only or can't be opened for writing.
RevertResult revert_archive(const RevertOptions& options, RewriteReport& report);

// ---------------------------------------------------------------------------
// Compacting

struct CompactOptions {
    std::string archive = ARCHIVE_NAME;
    std::string output;  // empty (or the archive itself): replace the archive itself
    bool force = false;  // replace an existing `output`
};

struct CompactResult {
    bool written = false;
    bool in_place = false;  // the archive itself replaced (no output, or output naming it)
    uint64_t bytes_before = 0;
    uint64_t bytes_after = 0;
    uint64_t dead_bytes = 0;  // of the archive before (its directory is coded anew, too)
    size_t records = 0;
    // The versions other than the current one that the archive kept (db0
    // history): the new archive keeps none, its history starts afresh.
    size_t earlier_versions = 0;
};

// Rewrites the archive without dead space: the header, then the stored
// bytes of every record in their order of data_offset (bytes that several
// records share copied once and still shared; gaps between them dropped),
// then the directory block. Everything the update keeps stays byte for
// byte; the update trailers are dead space too, so the history ends. Bytes
// are copied inside the kernel where the system can. The new
// archive is written beside the target and renamed into place only when
// complete and on the disk, the archive read closed first (Windows renames
// no file over one that is open). Refused, with nothing written: an
// archive whose directory is damaged, or with a record whose stored bytes
// run past the end of the file, a result that would pass 4 GiB, a
// read-only archive to compact in place, and an `output` that
// check_target() refuses.
CompactResult compact_archive(const CompactOptions& options, RewriteReport& report);

// ---------------------------------------------------------------------------
// Packing in an archive's image

// What becomes of the original's records whose file is gone.
enum class MissingRecords {
    refuse,  // none may be: the pack is refused when there are any
    drop,
    keep,
};

struct PackLikeOptions {
    std::string original;               // the archive whose image to follow
    std::string source;                 // the folder to pack
    std::string archive = ARCHIVE_NAME; // the file to write
    CompressionLevel level = CompressionLevel::fast;
    MissingRecords missing = MissingRecords::refuse;
    bool force = false;         // replace an existing archive, the original too
    bool follow = false;        // follow links, as db0 pack --follow
    unsigned threads = 0;
    Codepage names = Codepage::bytes;  // as UpdateOptions::names
};

struct PackLikeResult {
    bool written = false;
    size_t copied = 0;    // records whose stored bytes came from the original
    size_t replaced = 0;
    size_t added = 0;
    size_t removed = 0;   // records whose file is gone
    uint64_t archive_bytes = 0;
    size_t directory_bytes = 0;
    size_t directory_stream_bytes = 0;
};

// Packs options.source in the image of options.original: the original's
// record order, record 0 and unexamined words; each of its records whose
// file is in the tree keeps its storage, and its stored bytes exactly when
// the file equals what it holds (copied, not recompressed), so that an
// unchanged tree packs to an archive whose every record holds the
// original's stored bytes. Records whose file (or folder, for a name ending
// in a backslash) is gone are dropped or kept as `missing` says; with
// `refuse`, any such record refuses the pack, one line saying how many and
// the first one's name. Records the extractor never writes are kept as
// they are. Files the original lacks
// come after its last record, in byte order of their names, as db0 pack
// makes them (empty folders too). The blocks follow in the original's
// order of data_offset, new files after them, then the directory. Written
// as db0 pack writes, refused as it refuses; also refused: an original
// that compact_archive refuses, and without `force` an archive that is the
// original itself (then written as compact is: the original closed before
// the rename).
PackLikeResult pack_like(const PackLikeOptions& options, RewriteReport& report);

}  // namespace db0
