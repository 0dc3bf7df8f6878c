/*
 * Lists a directory's records with their totals, and words the finding for a directory that ends
 * inside a record. Each record is sorted by storage_of(), which decides the counter it adds to and
 * whether its sizes count.
 */
#include "inspect/archive_inspection.h"
#include "inspect/directory_fit.h"

namespace db0 {

RecordStorage storage_of(const DirectoryRecord& record)
{
    // Tested first: a data_offset of 0 means skipped, whatever the sizes say.
    if (record.data_offset == 0)
        return RecordStorage::skipped;
    return record.is_stored() ? RecordStorage::stored : RecordStorage::lzo1x;
}

const char* storage_name(RecordStorage storage)
{
    switch (storage) {
    case RecordStorage::stored:
        return "stored";
    case RecordStorage::lzo1x:
        return "lzo1x";
    case RecordStorage::skipped:
        return "skipped";
    }
    return "?";
}

Listing list_records(const InspectedArchive& archive)
{
    Listing listing;
    ListTotals& t = listing.totals;
    const WalkResult walk = walk_records(archive.directory.span(), [&](const DirectoryRecord& rec) {
        listing.records.push_back(rec);
        switch (storage_of(rec)) {
        case RecordStorage::stored:
            ++t.stored;
            break;
        case RecordStorage::lzo1x:
            ++t.lzo1x;
            break;
        case RecordStorage::skipped:
            ++t.skipped;
            // Leaves before the sums, so a skipped record is listed and counted but adds no bytes.
            return true;
        }
        t.file_bytes += rec.file_size;
        t.stored_bytes += rec.stored_size;
        return true;
    });
    t.records = listing.records.size();
    // The records walked before the overrun stay in the listing, beside the problem.
    if (!walk.complete)
        listing.problems.push_back(directory_overrun(archive, walk.stop_at));
    return listing;
}

Finding directory_overrun(const InspectedArchive& archive, size_t stop_at)
{
    return {archive.path, "reading the directory",
            "the record at byte " + std::to_string(stop_at) + " runs past the end of the directory (" +
                std::to_string(archive.block.directory_size) + " bytes); it and the records after it are lost"};
}

}  // namespace db0
