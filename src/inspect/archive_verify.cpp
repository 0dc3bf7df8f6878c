#include <algorithm>

#include "format/record_contents.h"
#include "format/record_name.h"
#include "inspect/archive_inspection.h"
#include "inspect/directory_fit.h"
#include "platform/platform.h"

namespace db0 {

namespace {

struct Checker {
    const InspectedArchive& archive;
    Verification& result;
    HeapBuffer block;     // a compressed record's stored bytes
    HeapBuffer expanded;  // what it expands to
    StreamBuffers stream;  // a large one's window and input

    void problem(const DirectoryRecord& rec, std::string what, std::string reason)
    {
        result.problems.push_back({std::string(rec.name), std::move(what), std::move(reason)});
    }

    void check(const DirectoryRecord& rec)
    {
        ++result.records_checked;
        if (const NameVerdict v = check_name(rec.name); v != NameVerdict::ok)
            problem(rec, "refused", describe(v));
        const uint64_t end = uint64_t(rec.data_offset) + rec.stored_size;
        if (end > archive.file_bytes) {
            problem(rec, "reading stored bytes",
                    "bytes " + std::to_string(rec.data_offset) + " to " + std::to_string(end) +
                        " run past the end of the archive (" + std::to_string(archive.file_bytes) + " bytes)");
            return;
        }
        if (!rec.is_stored())
            check_block(rec);
    }

    // The block lies inside the file, so its sizes are ones the file
    // backs. Expanded as extraction expands it, so that a damaged block
    // gets the same words from both; a large sound one as a stream, into
    // nothing.
    void check_block(const DirectoryRecord& rec)
    {
        check_record(archive.stream, rec, stream, block, expanded, [&](std::string_view what, std::string reason) {
            problem(rec, std::string(what), std::move(reason));
        });
    }
};

struct Extent {
    uint64_t begin;
    uint64_t end;
    std::string_view name;
};

// One note per record whose bytes begin before the farthest end reached so
// far in the order of data_offset: that many lines, not one per pair, for
// a block that many records share.
void note_overlaps(std::vector<Extent>& extents, std::vector<Finding>& notes)
{
    std::stable_sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    const Extent* farthest = nullptr;
    for (const Extent& e : extents) {
        if (farthest != nullptr && e.begin < farthest->end)
            notes.push_back({std::string(e.name), "note",
                             "its stored bytes " + std::to_string(e.begin) + " to " +
                                 std::to_string(std::min(e.end, farthest->end)) + " are also those of " +
                                 std::string(farthest->name) + " (a shared block)"});
        if (farthest == nullptr || e.end > farthest->end)
            farthest = &e;
    }
}

}  // namespace

Verification verify_archive(const InspectedArchive& archive, const VerifyProgress& before_record)
{
    Verification result;
    result.problems = archive.problems;
    Checker checker{archive, result, {}, {}, {}};
    std::vector<Extent> extents;
    const WalkResult walk = walk_directory(archive.directory.span(), [&](const DirectoryRecord& rec) {
        if (before_record && !before_record(rec)) {
            result.stopped = true;
            return false;
        }
        checker.check(rec);
        if (covers_directory_offset_word(rec))
            result.notes.push_back({std::string(rec.name), "note", directory_offset_word_overlap(rec)});
        if (rec.stored_size != 0)
            extents.push_back({rec.data_offset, uint64_t(rec.data_offset) + rec.stored_size, rec.name});
        return true;
    });
    if (!walk.complete)
        result.problems.push_back(directory_overrun(archive, walk.stop_at));
    note_overlaps(extents, result.notes);
    return result;
}

}  // namespace db0
