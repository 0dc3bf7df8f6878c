/*
 * Turns an archive on disk into a plain ArchiveFields value with the project's reader: open, list
 * the records, then describe the layout, each step using the results before it. Findings of the
 * first two steps become lines of text in `problems`. Two such values can then be compared without
 * going back to the files.
 */
#include "support/archive_fields.h"


#include "inspect/archive_inspection.h"
#include "platform/platform.h"

namespace db0::test {

ArchiveFields read_archive_fields(const std::filesystem::path& path)
{
    ArchiveFields out;
    InspectedArchive a;
    if (int error = 0; !open_archive(platform::Folder::current(), path.string(), a, error)) {
        out.problems.push_back("opening: " + platform::error_text(error));
        return out;
    }
    for (const Finding& f : a.problems)
        out.problems.push_back(f.what + ": " + f.reason);
    const Listing listing = list_records(a);
    for (const Finding& f : listing.problems)
        out.problems.push_back(f.what + ": " + f.reason);
    const ArchiveLayout layout = describe_layout(a, listing);

    out.file_bytes = a.file_bytes;
    out.header_word = layout.header_word;
    out.directory_offset = a.header.directory_offset;
    std::copy(std::begin(layout.block_words), std::end(layout.block_words), out.block_words.begin());
    out.record0 = layout.record0;
    for (const DirectoryRecord& r : listing.records) {
        out.records.push_back(fields_of(r));
        std::vector<uint8_t> bytes;
        // A skipped record still gets an empty entry, so stored[i] belongs to records[i].
        if (r.data_offset != 0) {
            bytes.resize(r.stored_size);
            const ReadResult got = a.stream.read_at(r.data_offset, bytes.data(), bytes.size());
            // Shrinks to the count read, so a block that the file holds only in part comes out
            // short.
            bytes.resize(got.got);
        }
        out.stored.push_back(std::move(bytes));
    }
    for (const ByteRange& d : layout.dead)
        out.dead.push_back({d.offset, d.size});
    return out;
}

bool same_for_readers(const ArchiveFields& a, const ArchiveFields& b)
{
    // A problem on either side gives false, even if both lists are the same.
    return a.problems.empty() && b.problems.empty() && a.header_word == b.header_word &&
           a.directory_offset == b.directory_offset && a.block_words == b.block_words && a.record0 == b.record0 &&
           a.records == b.records && a.stored == b.stored;
}

}  // namespace db0::test
