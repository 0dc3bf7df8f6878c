/*
 * Converts the archive's two fixed headers between little-endian bytes and structs, and tells when
 * a record's data lies over the header word that points to the directory. Parsing and building
 * share the same offsets, so a header parsed and built again gives the same bytes, unexamined
 * words included. No value is checked on the way.
 */
#include "format/archive_format.h"

namespace db0 {

namespace {

// Offsets inside the directory block header: four unexamined words, then
// directory_size.
constexpr size_t BLOCK_WORDS = 4;
constexpr size_t DIRECTORY_SIZE_AT = 16;

}  // namespace

ArchiveHeader parse_archive_header(std::span<const uint8_t, ARCHIVE_HEADER_SIZE> bytes)
{
    return {load_u32le(&bytes[0]), load_u32le(&bytes[DIRECTORY_OFFSET_AT])};
}

DirectoryBlockHeader parse_block_header(std::span<const uint8_t, BLOCK_HEADER_SIZE> bytes)
{
    DirectoryBlockHeader h;
    for (size_t i = 0; i < BLOCK_WORDS; ++i)
        h.unused[i] = load_u32le(&bytes[4 * i]);
    h.directory_size = load_u32le(&bytes[DIRECTORY_SIZE_AT]);
    return h;
}

std::array<uint8_t, ARCHIVE_HEADER_SIZE> archive_header_bytes(const ArchiveHeader& header)
{
    std::array<uint8_t, ARCHIVE_HEADER_SIZE> bytes;
    store_u32le(bytes.data(), header.unused);
    store_u32le(bytes.data() + DIRECTORY_OFFSET_AT, header.directory_offset);
    return bytes;
}

std::array<uint8_t, BLOCK_HEADER_SIZE> block_header_bytes(const DirectoryBlockHeader& block)
{
    std::array<uint8_t, BLOCK_HEADER_SIZE> bytes;
    for (size_t i = 0; i < BLOCK_WORDS; ++i)
        store_u32le(bytes.data() + 4 * i, block.unused[i]);
    store_u32le(bytes.data() + DIRECTORY_SIZE_AT, block.directory_size);
    return bytes;
}

std::array<uint8_t, 4> directory_offset_bytes(uint32_t directory_offset)
{
    std::array<uint8_t, 4> bytes;
    store_u32le(bytes.data(), directory_offset);
    return bytes;
}

bool covers_directory_offset_word(const DirectoryRecord& record)
{
    // Added in 64 bits, as the end can pass 4 GiB: 0xFFFFFFFF + 2 would wrap to 1 in 32.
    const uint64_t begin = record.data_offset, end = begin + record.stored_size;
    // Ends are exclusive and the word is bytes 4 to 7: 3 bytes at offset 2 end at 5 and overlap
    // it, 2 bytes there end at 4 and don't. Offset 0 marks a record that is not extracted.
    return record.data_offset != 0 && begin < DIRECTORY_OFFSET_AT + 4 && end > DIRECTORY_OFFSET_AT;
}

std::string directory_offset_word_overlap(const DirectoryRecord& record)
{
    return "its stored bytes " + std::to_string(record.data_offset) + " to " +
           std::to_string(uint64_t(record.data_offset) + record.stored_size) +
           " overlap the header's directory_offset (bytes " + std::to_string(DIRECTORY_OFFSET_AT) + " to " +
           std::to_string(DIRECTORY_OFFSET_AT + 4) +
           "), which db0 update and db0 revert rewrite; db0 compact -o NEW writes a copy in which it has bytes "
           "of its own";
}

}  // namespace db0
