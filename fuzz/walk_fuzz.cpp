// The walk and the name check on arbitrary decoded directories, with no file
// system: every record handed on must lie inside the buffer, the records
// must be laid end to end from the end of record 0, and the walk is
// complete exactly when the last one ends at the buffer's end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "format/archive_format.h"
#include "format/record_name.h"
#include "fuzz/fuzz_check.h"

namespace {

using db0::fuzz::require;

// A name that passes the check must split into folders and a file that
// can't leave the output folder.
void check_split(std::string_view name)
{
    if (db0::check_name(name) != db0::NameVerdict::ok)
        return;
    db0::RecordPath path;
    db0::split_name(name, path);
    auto safe = [](std::string_view c) {
        return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos &&
               c.find(':') == std::string_view::npos && c.find('\\') == std::string_view::npos &&
               c.find('\0') == std::string_view::npos;
    };
    for (std::string_view f : path.folders)
        require(safe(f), "a passed name split into an unsafe folder");
    require(path.file.empty() || safe(path.file), "a passed name split into an unsafe file name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> dir(data, size);
    const uint8_t* const end = data + size;

    // Where record 0 ends, when it fits: after its name and 17 bytes.
    const auto* zero0 = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const bool record0_fits = zero0 != nullptr && size_t(end - zero0) >= db0::RECORD_TAIL_SIZE;
    size_t expected_pos = record0_fits ? size_t(zero0 - data) + db0::RECORD_TAIL_SIZE : 0;

    size_t records = 0, with_data = 0;
    const db0::WalkResult all = db0::walk_records(dir, [&](const db0::DirectoryRecord& r) {
        const auto* name = reinterpret_cast<const uint8_t*>(r.name.data());
        require(record0_fits, "a record was handed on though record 0 does not fit");
        require(name >= data && name + r.name.size() + db0::RECORD_TAIL_SIZE <= end,
                "a record reaches outside the directory");
        require(name == data + r.position, "a record's name does not start at its position");
        require(r.position == expected_pos, "records are not laid end to end after record 0");
        require(name[r.name.size()] == 0, "a name is not followed by its zero byte");
        require(r.name.find('\0') == std::string_view::npos, "a name holds a zero byte");
        expected_pos = r.position + r.name.size() + db0::RECORD_TAIL_SIZE;
        require(r.index == ++records, "record indexes are not consecutive");
        with_data += r.data_offset != 0;
        check_split(r.name);
        return true;
    });
    require(all.records == records, "the walk miscounted its records");
    if (size == 0)
        require(all.complete && records == 0, "an empty directory is not complete");
    else if (all.complete)
        require(expected_pos == size, "a complete walk did not end at the directory's end");
    else
        require(all.stop_at == expected_pos && expected_pos < size, "an incomplete walk stopped elsewhere");

    size_t handed = 0;
    const db0::WalkResult extracted = db0::walk_directory(dir, [&](const db0::DirectoryRecord& r) {
        require(r.data_offset != 0, "a record with data_offset 0 was handed on for extraction");
        ++handed;
        return true;
    });
    require(handed == with_data && extracted.records == with_data, "the extraction walk missed records");
    require(extracted.complete == all.complete && extracted.stop_at == all.stop_at,
            "the two walks disagree about the directory's end");
    return 0;
}
