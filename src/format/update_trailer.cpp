/*
 * Encodes and parses the fixed-size trailer of an update, and follows trailers back through an
 * archive to list its versions. The walk starts at the end of the file; each trailer gives the
 * length at which the version before it ended, and the next trailer is looked for there. The
 * finished chain is put oldest first and the header's directory is looked up in it. A new trailer
 * takes its previous length from the version found that way.
 */
#include "format/update_trailer.h"

#include <algorithm>

#include "format/archive_format.h"

namespace db0 {

namespace {

constexpr std::array<uint8_t, 8> TAG = {0x00, 'd', 'b', '0', 'h', 'i', 's', 't'};
constexpr size_t DIRECTORY_AT = 8;
constexpr size_t PREVIOUS_DIRECTORY_AT = 12;
constexpr size_t PREVIOUS_LENGTH_AT = 16;
constexpr size_t TIME_AT = 20;
constexpr size_t REPLACED_AT = 28;
constexpr size_t ADDED_AT = 32;
constexpr size_t REMOVED_AT = 36;
// The checksum comes last, so its own offset is also the count of bytes it covers.
constexpr size_t CHECKSUM_AT = 40;

// CRC-32 with the reflected polynomial 0xEDB88320, as zlib's crc32; a bit
// at a time, for the 40 bytes it ever covers.
uint32_t crc32(std::span<const uint8_t> bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const uint8_t b : bytes) {
        crc ^= b;
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied without a branch.
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The trailer that ends at `end`, when it is sound and its directory block
// lies before it, as an update writes them. An update appends after the
// end of the file, so that directory also lies at or after the previous
// version's end: both together make every step of a walk go back.
std::optional<UpdateTrailer> trailer_ending_at(const ArchiveStream& archive, uint64_t end)
{
    // Keeps the unsigned subtraction below from wrapping in a file shorter than a trailer.
    if (end < UPDATE_TRAILER_SIZE)
        return std::nullopt;
    std::array<uint8_t, UPDATE_TRAILER_SIZE> bytes;
    const ReadResult r = archive.read_at(end - UPDATE_TRAILER_SIZE, bytes.data(), bytes.size());
    // A short read counts as no trailer, just as an error does, so the buffer is never parsed half
    // filled.
    if (r.error != 0 || r.got != bytes.size())
        return std::nullopt;
    std::optional<UpdateTrailer> t = parse_update_trailer(bytes);
    // The sum is done in 64 bits, since a directory_offset near 4 GiB would wrap in 32 and pass
    // the test.
    if (t && (uint64_t(t->directory_offset) + BLOCK_HEADER_SIZE + UPDATE_TRAILER_SIZE > end ||
              t->previous_length > t->directory_offset))
        return std::nullopt;
    return t;
}

}  // namespace

std::array<uint8_t, UPDATE_TRAILER_SIZE> update_trailer_bytes(const UpdateTrailer& trailer)
{
    std::array<uint8_t, UPDATE_TRAILER_SIZE> bytes{};
    std::copy(TAG.begin(), TAG.end(), bytes.begin());
    store_u32le(&bytes[DIRECTORY_AT], trailer.directory_offset);
    store_u32le(&bytes[PREVIOUS_DIRECTORY_AT], trailer.previous_directory_offset);
    store_u32le(&bytes[PREVIOUS_LENGTH_AT], trailer.previous_length);
    // Going through unsigned keeps the bit pattern of a negative time: -1 is stored as two words
    // of 0xFFFFFFFF and parses back to -1.
    const uint64_t time = uint64_t(trailer.time);
    store_u32le(&bytes[TIME_AT], uint32_t(time));
    store_u32le(&bytes[TIME_AT + 4], uint32_t(time >> 32));
    store_u32le(&bytes[REPLACED_AT], trailer.replaced);
    store_u32le(&bytes[ADDED_AT], trailer.added);
    store_u32le(&bytes[REMOVED_AT], trailer.removed);
    // Must stay the last store, because it covers the bytes written above.
    store_u32le(&bytes[CHECKSUM_AT], crc32(std::span(bytes).first(CHECKSUM_AT)));
    return bytes;
}

std::optional<UpdateTrailer> parse_update_trailer(std::span<const uint8_t, UPDATE_TRAILER_SIZE> bytes)
{
    if (!std::equal(TAG.begin(), TAG.end(), bytes.begin()) ||
        load_u32le(&bytes[CHECKSUM_AT]) != crc32(bytes.first(CHECKSUM_AT)))
        return std::nullopt;
    UpdateTrailer t;
    t.directory_offset = load_u32le(&bytes[DIRECTORY_AT]);
    t.previous_directory_offset = load_u32le(&bytes[PREVIOUS_DIRECTORY_AT]);
    t.previous_length = load_u32le(&bytes[PREVIOUS_LENGTH_AT]);
    // The high word is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    t.time = int64_t(uint64_t(load_u32le(&bytes[TIME_AT])) | uint64_t(load_u32le(&bytes[TIME_AT + 4])) << 32);
    t.replaced = load_u32le(&bytes[REPLACED_AT]);
    t.added = load_u32le(&bytes[ADDED_AT]);
    t.removed = load_u32le(&bytes[REMOVED_AT]);
    return t;
}

VersionChain read_version_chain(const ArchiveStream& archive, uint64_t file_bytes, uint32_t current_directory_offset)
{
    VersionChain chain;
    uint64_t end = file_bytes;
    std::optional<UpdateTrailer> trailer = trailer_ending_at(archive, end);
    // Newest first while walking.
    while (trailer) {
        chain.versions.push_back({trailer->directory_offset, end, trailer});
        // A copy, because `trailer` is overwritten while the fields of this one are still needed
        // for the comparison.
        const UpdateTrailer t = *trailer;
        end = t.previous_length;
        trailer = trailer_ending_at(archive, end);
        // With a trailer ending at 1000 whose previous_length is 600 and no matching trailer
        // ending at 600, the chain becomes two versions, ending at 600 and 1000, and the older has
        // no trailer.
        if (!trailer || trailer->directory_offset != t.previous_directory_offset) {
            chain.versions.push_back({t.previous_directory_offset, end, std::nullopt});
            break;
        }
    }
    std::reverse(chain.versions.begin(), chain.versions.end());
    const auto current = std::find_if(chain.versions.begin(), chain.versions.end(), [&](const ArchiveVersion& v) {
        return v.directory_offset == current_directory_offset;
    });
    // Without a match `current` has nothing to index, so the chain is emptied; callers test for
    // that before using the index.
    if (current == chain.versions.end())
        chain.versions.clear();
    else
        chain.current = size_t(current - chain.versions.begin());
    return chain;
}

UpdateTrailer trailer_after(const VersionChain& chain, uint32_t current_directory_offset, uint64_t file_bytes,
                            uint32_t directory_offset)
{
    UpdateTrailer t;
    t.directory_offset = directory_offset;
    t.previous_directory_offset = current_directory_offset;
    // The current version need not be the newest. If versions end at 600, 1000 and 1400 and the
    // middle one is current, this is 1000, and a later walk goes from the new trailer straight to
    // it. An empty chain means the whole file is the previous version.
    const uint64_t previous_end = chain.versions.empty() ? file_bytes : chain.versions[chain.current].end;
    // Capped before the cast to 32 bits.
    t.previous_length = uint32_t(std::min<uint64_t>(previous_end, MAX_ARCHIVE_BYTES));
    return t;
}

}  // namespace db0
