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

}  // namespace db0
