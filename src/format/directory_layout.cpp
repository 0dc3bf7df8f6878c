/*
 * Converts between a directory's bytes and its records. A record is a name ended by a zero byte,
 * then little-endian 32-bit fields; RECORD_TAIL_SIZE counts that zero byte, so tail offsets start
 * at it. Readers get the name's length from fitting_name_length and hand it to read_record, which
 * checks no bounds itself. Writing lays records end to end, and directory_block_bytes puts their
 * encoded form behind a block header.
 */
#include <cstring>

#include "format/archive_format.h"
#include "format/record_layout.h"

namespace db0 {

// Gives SIZE_MAX when no zero byte follows or the tail would pass the end. pos must not exceed
// dir.size(), or the subtractions wrap.
size_t fitting_name_length(std::span<const uint8_t> dir, size_t pos)
{
    const auto* start = dir.data() + pos;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(start, 0, dir.size() - pos));
    if (zero == nullptr)
        return SIZE_MAX;
    const size_t len = size_t(zero - start);
    if (dir.size() - pos - len < RECORD_TAIL_SIZE)
        return SIZE_MAX;
    return len;
}

// The name is a view into dir, so the record must not outlive those bytes; fields_of makes a copy
// that may.
DirectoryRecord read_record(std::span<const uint8_t> dir, size_t pos, size_t name_length)
{
    const uint8_t* tail = dir.data() + pos + name_length;
    DirectoryRecord rec;
    rec.name = std::string_view(reinterpret_cast<const char*>(dir.data() + pos), name_length);
    rec.unexamined = load_u32le(tail + UNEXAMINED_AT);
    rec.data_offset = load_u32le(tail + DATA_OFFSET_AT);
    rec.file_size = load_u32le(tail + FILE_SIZE_AT);
    rec.stored_size = load_u32le(tail + STORED_SIZE_AT);
    rec.position = pos;
    return rec;
}

// position must be where a fitting record starts: SIZE_MAX is not checked for here.
DirectoryRecord record_at(std::span<const uint8_t> directory, size_t position)
{
    return read_record(directory, position, fitting_name_length(directory, position));
}

RecordFields fields_of(const DirectoryRecord& r)
{
    return {std::string(r.name), r.data_offset, r.file_size, r.stored_size, r.unexamined};
}

std::optional<RecordFields> read_record0(std::span<const uint8_t> directory)
{
    if (directory.empty())
        return std::nullopt;
    const size_t len = fitting_name_length(directory, 0);
    if (len == SIZE_MAX)
        return std::nullopt;
    return fields_of(read_record(directory, 0, len));
}

std::vector<uint8_t> serialize_directory(std::span<const RecordFields> records)
{
    std::vector<uint8_t> out;
    out.reserve(size_t(serialized_length(records)));
    for (const RecordFields& r : records) {
        out.insert(out.end(), r.name.begin(), r.name.end());
        // The zeroed array also supplies the byte that ends the name.
        uint8_t tail[RECORD_TAIL_SIZE] = {};
        store_u32le(tail + UNEXAMINED_AT, r.unexamined);
        store_u32le(tail + DATA_OFFSET_AT, r.data_offset);
        store_u32le(tail + FILE_SIZE_AT, r.file_size);
        store_u32le(tail + STORED_SIZE_AT, r.stored_size);
        out.insert(out.end(), tail, tail + RECORD_TAIL_SIZE);
    }
    return out;
}

uint64_t serialized_length(std::span<const RecordFields> records)
{
    uint64_t n = 0;
    for (const RecordFields& r : records)
        n += r.name.size() + RECORD_TAIL_SIZE;
    return n;
}

std::vector<uint8_t> directory_block_bytes(const std::array<uint32_t, 4>& words, std::span<const uint8_t> directory,
                                           const EncoderOptions& options)
{
    const std::vector<uint8_t> stream = encode_directory(directory, options);
    DirectoryBlockHeader h;
    std::copy(words.begin(), words.end(), h.unused);
    // The length before encoding, which the decoder needs to size its output; it has to fit 32
    // bits.
    h.directory_size = uint32_t(directory.size());
    const auto header = block_header_bytes(h);
    std::vector<uint8_t> block(header.size() + stream.size());
    std::copy(header.begin(), header.end(), block.begin());
    std::copy(stream.begin(), stream.end(), block.begin() + long(header.size()));
    return block;
}

}  // namespace db0
