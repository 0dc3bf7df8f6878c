#include "format/archive_verdict.h"

#include <algorithm>

#include "textout/diagnostics.h"

namespace db0 {

namespace {

// A directory block that would start more than this many times the file's
// length in is taken for another kind of file, not for an archive's start:
// the four bytes of another format's header, read as an offset, are most
// often text or a large number.
constexpr uint64_t FAR_PAST_THE_END = 64;
// What the directory coding gives at best (decodable_directory_size): 48
// bytes per coded byte, and 120 more for the bits of the last one.
constexpr uint64_t DECODED_PER_CODED_BYTE = 48;
constexpr uint64_t DECODED_FROM_LAST_BITS = 120;

ArchiveVerdict cut_short(std::string reason)
{
    return {ArchiveVerdict::Kind::cut_short, std::move(reason)};
}

ArchiveVerdict foreign(std::string reason)
{
    return {ArchiveVerdict::Kind::foreign, std::move(reason)};
}

// "500,000 of the 1,455,267 or more bytes the directory needs"
std::string needs(uint64_t held, uint64_t needed, const char* what)
{
    return grouped(held) + " of the " + grouped(needed) + " or more bytes " + what;
}

// All eight bytes printable: a text file, or a tar's first file name. No
// writer's directory_offset is four printable bytes but by chance.
bool header_is_text(const ArchiveHeader& header)
{
    const auto bytes = archive_header_bytes(header);
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// A record that some writer could have named so: no control byte in its
// name. Bytes that are no directory decode to names of random bytes, long
// and full of them; a game's names hold none. (Sizes and offsets are left
// out: a damaged archive's are often wild, and its records are still
// worth extracting.)
bool plausible(const DirectoryRecord& r)
{
    return std::none_of(r.name.begin(), r.name.end(), [](char c) { return is_control_byte(uint8_t(c)); });
}

struct RecordCount {
    WalkResult walk;
    size_t extracted = 0;  // data_offset not 0
    size_t plausible = 0;  // of those
    bool implausible() const { return extracted != 0 && 2 * plausible < extracted; }
};

RecordCount count_records(std::span<const uint8_t> directory)
{
    RecordCount c;
    c.walk = walk_records(directory, [&](const DirectoryRecord& r) {
        if (r.data_offset != 0) {
            ++c.extracted;
            c.plausible += plausible(r);
        }
        return true;
    });
    return c;
}

std::string implausible_records(uint64_t directory_at, const RecordCount& c)
{
    return "the directory at byte " + grouped(directory_at) + " decodes to records no archive holds: " +
           grouped(c.extracted - c.plausible) + " of " + grouped(c.extracted) +
           " have control bytes in their names";
}

}  // namespace

const char* ArchiveVerdict::what() const
{
    switch (kind) {
    case Kind::archive:
        return "an archive";
    case Kind::cut_short:
        return "cut short";
    case Kind::foreign:
        break;
    }
    return "not an archive of this kind";
}

ArchiveVerdict judge_archive(const ArchiveShape& s)
{
    const uint64_t size = s.file_bytes;
    const uint64_t block_at = s.header.directory_offset;
    const uint64_t stream_at = block_at + BLOCK_HEADER_SIZE;
    if (size == 0)
        return foreign("the file is empty");
    if (size < ARCHIVE_HEADER_SIZE)
        return cut_short(needs(size, ARCHIVE_HEADER_SIZE + BLOCK_HEADER_SIZE, "its headers need"));
    if (stream_at > size) {
        if (block_at > FAR_PAST_THE_END * size || header_is_text(s.header))
            return foreign("the directory would start at byte " + grouped(block_at) + " of a " + grouped(size) +
                           "-byte file");
        return cut_short(needs(size, stream_at, "the directory needs"));
    }
    if (s.block.directory_size == 0)
        return foreign("the directory at byte " + grouped(block_at) + " holds no record (its size is 0)");
    if (!s.decoded)
        return {};

    const RecordCount c = count_records(s.directory);
    if (s.directory.size() < s.block.directory_size || s.stream_cut) {
        if (c.implausible())
            return foreign(implausible_records(block_at, c));
        // The coding's best ratio bounds how short the coded directory can
        // be; where that says nothing, the decode ran out of bytes.
        const uint64_t coded =
            s.block.directory_size > DECODED_FROM_LAST_BITS
                ? (s.block.directory_size - DECODED_FROM_LAST_BITS + DECODED_PER_CODED_BYTE - 1) /
                      DECODED_PER_CODED_BYTE
                : 0;
        if (stream_at + coded > size)
            return cut_short(needs(size, stream_at + coded, "the directory needs"));
        return cut_short("the directory at byte " + grouped(block_at) + " runs past the end of the " +
                         grouped(size) + "-byte file");
    }
    if (!c.walk.complete && c.walk.records == 0)
        return foreign("the directory at byte " + grouped(block_at) + " does not decode to records: the one at its byte " +
                       grouped(c.walk.stop_at) + " runs past its end (" + bytes_count(s.directory.size()) + ")");
    if (c.implausible())
        return foreign(implausible_records(block_at, c));
    return {};
}

}  // namespace db0
