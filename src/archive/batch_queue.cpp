/*
 * Turns records into read-ahead ranges in one pass, comparing each record with the last range
 * only.
 */
#include "archive/batch_queue.h"

#include <algorithm>

namespace db0 {

std::vector<ByteRange> stored_ranges(std::span<const DirectoryRecord> records, const std::vector<bool>& skip,
                                     uint64_t archive_size, uint64_t merge_gap)
{
    std::vector<ByteRange> ranges;
    for (size_t i = 0; i < records.size(); ++i) {
        if (!skip.empty() && skip[i])
            continue;
        const DirectoryRecord& rec = records[i];
        const uint64_t start = rec.data_offset;
        const uint64_t end = std::min<uint64_t>(start + rec.stored_size, archive_size);
        // Drops empty records and those starting at or past the archive's end.
        if (end <= start)
            continue;
        if (!ranges.empty()) {
            ByteRange& last = ranges.back();
            const uint64_t last_end = last.offset + last.length;
            // With a gap of 100, range 0 to 1000 takes in a record at 1100 but not one at 1101.
            if (start >= last.offset && start <= last_end + merge_gap) {
                // A record inside the range must not shorten it.
                last.length = std::max(last_end, end) - last.offset;
                continue;
            }
        }
        ranges.push_back({start, end - start});
    }
    return ranges;
}

}  // namespace db0
