/*
 * Finds the bytes of an archive that nothing refers to, and gathers the header words and record 0
 * along with them. The headers, the coded directory and the records' stored bytes are collected as
 * ranges, and a single sweep over them in offset order yields the gaps.
 */
#include <algorithm>

#include "inspect/archive_inspection.h"

namespace db0 {

std::vector<ByteRange> unreached_ranges(uint64_t file_size, std::vector<ByteRange>& reached)
{
    std::sort(reached.begin(), reached.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    std::vector<ByteRange> dead;
    uint64_t covered = 0;  // [0, covered) is reached or already reported
    for (const ByteRange& r : reached) {
        // An empty range inside a gap would split it into two adjacent ones.
        if (r.size == 0)
            continue;
        if (r.offset >= file_size)
            break;
        if (r.offset > covered)
            dead.push_back({covered, r.offset - covered});
        // The maximum keeps a nested range from moving the mark back. In a file of 100 bytes,
        // {0,20}, {10,5} and {40,30} leave {20,20} and {70,30}.
        covered = std::max(covered, r.offset + r.size);
    }
    if (covered < file_size)
        dead.push_back({covered, file_size - covered});
    return dead;
}

ArchiveLayout describe_layout(const InspectedArchive& archive, const Listing& listing)
{
    ArchiveLayout out;
    out.header_word = archive.header.unused;
    std::copy(std::begin(archive.block.unused), std::end(archive.block.unused), out.block_words);
    out.directory_stream_bytes = archive.directory_stream_bytes;

    out.record0 = read_record0(archive.directory.span());

    std::vector<ByteRange> reached;
    reached.reserve(listing.records.size() + 2);
    reached.push_back({0, ARCHIVE_HEADER_SIZE});
    reached.push_back({archive.header.directory_offset, BLOCK_HEADER_SIZE + archive.directory_stream_bytes});
    // A data_offset of 0 marks a skipped record, not bytes at the file's start, so its size must
    // not hide a gap there.
    for (const DirectoryRecord& r : listing.records)
        if (r.data_offset != 0)
            reached.push_back({r.data_offset, r.stored_size});
    out.dead = unreached_ranges(archive.file_bytes, reached);
    for (const ByteRange& d : out.dead)
        out.dead_bytes += d.size;
    return out;
}

}  // namespace db0
