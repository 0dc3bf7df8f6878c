// Whether a file holds exactly what its record's extraction writes, so
// that the record's stored bytes can stay as they are.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "format/archive_stream.h"
#include "pack/entry_reader.h"
#include "platform/platform.h"

namespace db0 {

struct ContentPair {
    size_t record;  // into `records`
    size_t entry;   // into `entries`
};

struct ContentVerdict {
    bool same = false;
    EntryFailure failure;  // the file could not be read (then `same` is false)
};

// For each pair, whether the file of entries[entry] (below `root`) holds
// the bytes that extracting records[record] writes: the stored bytes of a
// stored record (zeros for a part the archive does not hold), or what the
// LZO1X block expands to, however it ends. Stored bytes that can't be read
// count as different. Files are read in pieces; a compressed record is
// expanded whole, so each of the `threads` (0: one per usable core) holds
// at most the largest record's stored and expanded bytes. Once an
// interruption has come (platform::interruption()) no further pair is
// compared: the verdicts then mean nothing, and the caller stops.
std::vector<ContentVerdict> check_contents(const ArchiveStream& archive, std::span<const DirectoryRecord> records,
                                           const platform::Folder& root, std::span<const PackEntry> entries,
                                           std::span<const ContentPair> pairs, bool follow, unsigned threads);

}  // namespace db0
