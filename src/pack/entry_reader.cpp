/*
 * Guards the packer against a tree that changes after the scan: opening checks kind and size, and
 * each read must deliver its full length. Either failure fills `failure` with a step and a reason;
 * success leaves it untouched.
 */
#include "pack/entry_reader.h"

#include <cerrno>

namespace db0 {

namespace {

constexpr const char* CHANGED = "the file changed while it was packed";

}  // namespace

platform::File open_entry(const platform::Folder& root, const PackEntry& entry, bool follow, EntryFailure& failure)
{
    int error = 0;
    platform::File file = platform::open_for_reading(root, entry.path, follow, error);
    platform::FileInfo info;
    // A failed open keeps its own error; otherwise this call sets it, so the checks below serve
    // both.
    if (file.valid())
        error = platform::file_info(file, info);
    if (error == EISDIR) {
        // A folder now stands where the scan saw a file.
        failure = {"reading the file", CHANGED};
        return {};
    }
    if (error != 0) {
        failure = {"opening the file", platform::error_text(error)};
        return {};
    }
    if (info.kind != platform::FileKind::regular || info.size != entry.size) {
        failure = {"reading the file", CHANGED};
        return {};
    }
    return file;
}

bool read_entry_bytes(const platform::File& file, uint64_t offset, uint8_t* dst, size_t len, EntryFailure& failure)
{
    const platform::ReadResult r = platform::read_at(file, offset, dst, len);
    if (r.got == len)
        return true;
    // A system error is reported as such; a short read without one means the file ended early.
    failure = {"reading the file", r.error != 0 ? platform::error_text(r.error) : CHANGED};
    return false;
}

}  // namespace db0
