// Archives laid out by hand: the headers and the directory first, then
// zeros, then bytes of the test's own at a fixed offset, so that records
// can point into them (or past them) and cutting the file short cuts those
// bytes, never the directory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "format/archive_format.h"
#include "archivebuild/archive_builder.h"

namespace db0::test {

// Where the bytes after the directory start.
inline constexpr uint32_t DATA_AT = 4096;

// The header, the directory of an empty record 0 and then `records`, zeros
// up to DATA_AT, and `data`. Throws when the directory does not fit before
// DATA_AT.
inline std::vector<uint8_t> directory_first(std::vector<RecordFields> records, const std::vector<uint8_t>& data)
{
    records.insert(records.begin(), RecordFields{});
    const std::vector<uint8_t> dir = serialize_directory(records);
    const std::vector<uint8_t> stream = encode_directory(dir);
    std::vector<uint8_t> a(ARCHIVE_HEADER_SIZE + BLOCK_HEADER_SIZE, 0);
    store_u32le(a.data() + 4, ARCHIVE_HEADER_SIZE);
    store_u32le(a.data() + ARCHIVE_HEADER_SIZE + 16, uint32_t(dir.size()));
    a.insert(a.end(), stream.begin(), stream.end());
    if (a.size() > DATA_AT)
        throw std::runtime_error("directory too large for the fixture");
    a.resize(DATA_AT, 0);
    a.insert(a.end(), data.begin(), data.end());
    return a;
}

}  // namespace db0::test
