// db0's reading of an archive on arbitrary bytes: opening it, listing it
// and checking it, with no folder written. The archive is an in-memory file,
// opened by its /proc/self/fd path as a file given on the command line is.
// The listing and record 0 must lie inside the decoded directory, the dead
// space inside the file and in order, and every finding must say what
// failed and why.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/memory_archive.h"
#include "inspect/archive_inspection.h"
#include "platform/platform.h"

namespace {

using db0::fuzz::require;

void require_findings_complete(const std::vector<db0::Finding>& findings)
{
    for (const auto& f : findings)
        require(!f.what.empty() && !f.reason.empty(), "a finding lacks its step or reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const db0::fuzz::MemoryArchive memory = db0::fuzz::memory_archive(data, size);
    const std::string& path = memory.path;

    db0::InspectedArchive archive;
    int error = 0;
    require(db0::open_archive(db0::platform::Folder::current(), path, archive, error), "an in-memory archive did not open");
    require(archive.file_bytes == size, "the archive's size was misread");
    require_findings_complete(archive.problems);

    const db0::Listing listing = db0::list_records(archive);
    const auto* begin = reinterpret_cast<const char*>(archive.directory.data());
    const auto* end = begin + archive.directory.size();
    for (const auto& r : listing.records)
        require(r.name.data() >= begin && r.name.data() + r.name.size() < end, "a listed name lies outside the directory");
    require_findings_complete(listing.problems);

    const db0::ArchiveLayout layout = db0::describe_layout(archive, listing);
    uint64_t dead_end = 0, dead_bytes = 0;
    for (const auto& d : layout.dead) {
        require(d.size != 0 && d.offset >= dead_end && d.offset + d.size <= size, "a dead range is out of order or place");
        dead_end = d.offset + d.size;
        dead_bytes += d.size;
    }
    require(dead_bytes == layout.dead_bytes, "the dead bytes do not add up");
    if (layout.record0)
        require(layout.record0->name.size() + db0::RECORD_TAIL_SIZE <= archive.directory.size(),
                "record 0 lies outside the directory");

    const db0::Verification verification = db0::verify_archive(archive);
    require(verification.problems.size() >= archive.problems.size(), "verification lost the opening's findings");
    require_findings_complete(verification.problems);
    require_findings_complete(verification.notes);
    return 0;
}
