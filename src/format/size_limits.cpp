#include "format/archive_format.h"

namespace db0 {

uint32_t decodable_directory_size(uint64_t archive_size, uint64_t stream_at, uint32_t directory_size)
{
    // A longest match (60 bytes) takes a 1-bit symbol at best and a distance
    // of 9 bits or more; a literal takes at least 1 bit for 1 byte.
    constexpr uint64_t BYTES_PER_STREAM_BYTE = 8 * 60 / 10;
    const uint64_t held = archive_size > stream_at ? archive_size - stream_at : 0;
    // Two longest matches more for the bits left in the last byte.
    const uint64_t most = BYTES_PER_STREAM_BYTE * held + 2 * 60;
    return most < directory_size ? uint32_t(most) : directory_size;
}

std::string directory_cut_reason(uint32_t directory_size, uint32_t decoded)
{
    return "directory_size is " + std::to_string(directory_size) +
           " bytes, but the archive holds compressed bytes for at most " + std::to_string(decoded) +
           " bytes; the rest would come from zero bits past its end and is skipped";
}

std::string past_4_gib(uint64_t bytes, bool at_least)
{
    return "the archive would pass 4 GiB (" + std::to_string(bytes) + (at_least ? " bytes or more" : " bytes") +
           "); offsets are 32-bit";
}

}  // namespace db0
