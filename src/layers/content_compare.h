// Whether two contents are the same bytes, each the file that extracting
// a record writes or a file below a folder, without writing anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "format/archive_format.h"
#include "format/archive_stream.h"
#include "pack/entry_reader.h"
#include "pack/tree_scan.h"
#include "platform/platform.h"

namespace db0 {

// One content: a record of an archive (as extraction writes it: the stored
// bytes of a stored record, zeros for a part the archive does not hold,
// or what its LZO1X block expands to, however it ends), or a scanned file
// below a folder (pack/tree_scan.h). Points at what must outlive it.
struct ContentRef {
    const ArchiveStream* archive = nullptr;
    const DirectoryRecord* record = nullptr;
    const platform::Folder* root = nullptr;
    const PackEntry* entry = nullptr;
    bool follow = false;  // read the file through a link

    bool is_record() const { return record != nullptr; }
    // Its length where that is known without reading: a stored record's
    // file_size, a file's size; an LZO1X block's is known only expanded.
    bool exact_size() const { return !is_record() || record->is_stored(); }
    // At most this long: an LZO1X record's extraction writes at most its
    // file_size.
    uint64_t size_bound() const { return is_record() ? record->file_size : entry->size; }
};

struct ContentVerdict {
    bool same = false;
    // Two records found the same by their stored bytes, identical.
    bool same_stored = false;
    // A file could not be read (then `same` is false): what and why,
    // for the file named by the pair's first or second side.
    EntryFailure failure;
    bool failed_second = false;
};

// For each pair, whether both sides hold the same bytes. Two records
// stored alike (both stored, or both LZO1X with the same sizes) whose
// stored bytes are identical are the same without being expanded; stored
// bytes that can't be read count as different. Files are read in pieces; a
// compressed record is expanded whole, so each of the `threads` (0: one
// per usable core) holds at most two records' stored and expanded bytes.
// Once an interruption has come (platform::interruption()) no further pair
// is compared: the verdicts then mean nothing, and the caller stops.
std::vector<ContentVerdict> compare_contents(std::span<const std::pair<ContentRef, ContentRef>> pairs,
                                             unsigned threads);

}  // namespace db0
