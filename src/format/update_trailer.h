// The trailer that db0 update writes after the directory block it appends,
// and the chain of versions that trailers make: what db0 history lists and
// db0 revert makes current again (doc/format.md, "Update trailers").
//
// No reader of the format reaches a trailer: the header points at a
// directory block, the directory's records at their stored bytes, and a
// trailer is neither. It is the last thing an update writes, so it ends
// the file; a later update appends after it, and its own trailer then ends
// the file and names the length at which the one before ends. Layout
// (UPDATE_TRAILER_SIZE bytes, numbers little-endian as in the rest of the
// archive):
//
//    0  8  tag: 00 'd' 'b' '0' 'h' 'i' 's' 't'. The zero comes right after
//          the coded directory: the one byte a directory decoder takes
//          beyond the last one it uses reads as the zero it would read
//          past the end of a file without a trailer.
//    8  4  directory_offset: the directory block this update wrote
//   12  4  previous_directory_offset: the one the header held before
//   16  4  previous_length: the archive's length when that version was
//          written (its trailer, if it has one, ends there)
//   20  8  time: when the update was made, seconds since 1970-01-01 UTC,
//          signed
//   28  4  replaced, 32 4 added, 36 4 removed: the records it changed
//   40  4  checksum: CRC-32 (as zlib's crc32) of bytes 0 to 39
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/archive_stream.h"

namespace db0 {

inline constexpr size_t UPDATE_TRAILER_SIZE = 44;

struct UpdateTrailer {
    uint32_t directory_offset = 0;
    uint32_t previous_directory_offset = 0;
    uint32_t previous_length = 0;
    int64_t time = 0;
    uint32_t replaced = 0;
    uint32_t added = 0;
    uint32_t removed = 0;

    bool operator==(const UpdateTrailer&) const = default;
};

std::array<uint8_t, UPDATE_TRAILER_SIZE> update_trailer_bytes(const UpdateTrailer& trailer);
// The trailer these bytes hold, or nothing when the tag or the checksum is
// not right.
std::optional<UpdateTrailer> parse_update_trailer(std::span<const uint8_t, UPDATE_TRAILER_SIZE> bytes);

// One version of an archive: a directory that was current once.
struct ArchiveVersion {
    uint32_t directory_offset = 0;
    // The archive's length when this version was written: its trailer, if
    // it has one, ends there.
    uint64_t end = 0;
    // The trailer of the update that wrote it; none for the oldest
    // version, the one before the first update the chain holds.
    std::optional<UpdateTrailer> trailer;
};

struct VersionChain {
    // Oldest first: versions[i] is version i. Empty when the archive keeps
    // no earlier version: its file does not end in a sound trailer (no
    // update wrote one since the archive was written whole, or a tool that
    // writes none updated it last), or the header points at none of the
    // versions the trailers name.
    std::vector<ArchiveVersion> versions;
    size_t current = 0;  // the version the header points at
};

// Walks the trailers back from the end of `archive`, a file of
// `file_bytes` bytes whose header points at `current_directory_offset`.
// Each trailer leads to the one ending at its previous_length; a trailer
// that is missing or damaged there, or that is not of the version named
// as previous, ends the walk, and the version named as previous is then
// the oldest. A read error ends it the same way. Never reads more than one
// trailer's bytes at a time.
VersionChain read_version_chain(const ArchiveStream& archive, uint64_t file_bytes,
                                uint32_t current_directory_offset);

// The trailer of an update that makes the directory at `directory_offset`
// current in place of the one at `current_directory_offset`, in an archive
// of `file_bytes` bytes whose versions are `chain`; time and counts are
// left 0. The previous version is the current one: once an earlier
// version was made current again, the versions after it drop out of the
// chain (their bytes stay, dead, until the archive is compacted).
UpdateTrailer trailer_after(const VersionChain& chain, uint32_t current_directory_offset, uint64_t file_bytes,
                            uint32_t directory_offset);

}  // namespace db0
