// The archive "gamedata.db0": the one place that knows its bytes, for
// readers and writers alike.
//
// Layout (every number a 32-bit little-endian unsigned integer, every offset
// absolute from the start of the file; doc/format.md has the whole format):
//
//   offset 0                  ArchiveHeader (8 bytes): unexamined word,
//                             directory_offset
//   directory_offset          DirectoryBlockHeader (20 bytes): 4 unexamined
//                             words, directory_size
//   directory_offset + 20     the compressed directory stream (see
//                             dirdecode/directory_decoder.h), which decodes to
//                             directory_size bytes
//   anywhere                  each record's stored bytes, reached by its
//                             data_offset alone
//
// The decoded directory is records laid end to end: a name of L bytes (no
// zero byte; L may be 0), a zero byte, then 16 bytes: unexamined word,
// data_offset, file_size, stored_size. A record is L + 17 bytes; the last
// one ends exactly at directory_size. Record 0 is never extracted, nor a
// record whose data_offset is 0. Names are byte strings taken as they are;
// the byte 0x5C (backslash) and no other separates folder names
// (format/record_name.h). Equal sizes mean the stored bytes are the file
// itself; otherwise they are one LZO1X block that expands to file_size
// bytes. The contents are never inspected to decide.
//
// Nothing in the file is validated (no signature, version or checksum), so
// every reader here takes any bytes: reads are bounded by the buffers they
// read, and sizes are checked before they size an allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "direncode/directory_encoder.h"

namespace db0 {

inline constexpr const char* ARCHIVE_NAME = "gamedata.db0";

inline constexpr size_t ARCHIVE_HEADER_SIZE = 8;
// Where the header keeps directory_offset: the one word an in-place
// rewrite changes to make a new directory current.
inline constexpr size_t DIRECTORY_OFFSET_AT = 4;
inline constexpr size_t BLOCK_HEADER_SIZE = 20;
// A record's terminator and four fields follow its name.
inline constexpr size_t RECORD_TAIL_SIZE = 17;
// The four fields after the terminator: unexamined word, data_offset,
// file_size, stored_size.
inline constexpr size_t RECORD_FIELDS_SIZE = 16;
inline constexpr char NAME_SEPARATOR = '\\';

// Offsets and sizes are 32-bit: an archive ends at 4 GiB - 1 at most, and no
// file is longer.
inline constexpr uint64_t MAX_ARCHIVE_BYTES = 0xFFFFFFFFu;
inline constexpr uint64_t MAX_FILE_BYTES = 0xFFFFFFFFu;

inline uint32_t load_u32le(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store_u32le(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// ---------------------------------------------------------------------------
// Headers

struct ArchiveHeader {
    uint32_t unused = 0;  // not examined by the extractor; kept by writers
    uint32_t directory_offset = 0;
};

struct DirectoryBlockHeader {
    uint32_t unused[4] = {};  // not examined by the extractor; kept by writers
    uint32_t directory_size = 0;
};

ArchiveHeader parse_archive_header(std::span<const uint8_t, ARCHIVE_HEADER_SIZE> bytes);
DirectoryBlockHeader parse_block_header(std::span<const uint8_t, BLOCK_HEADER_SIZE> bytes);

std::array<uint8_t, ARCHIVE_HEADER_SIZE> archive_header_bytes(const ArchiveHeader& header);
std::array<uint8_t, BLOCK_HEADER_SIZE> block_header_bytes(const DirectoryBlockHeader& block);
// The word at DIRECTORY_OFFSET_AT that points the header at a directory
// block.
std::array<uint8_t, 4> directory_offset_bytes(uint32_t directory_offset);

// How much of a directory_size is worth decoding, for an archive of
// `archive_size` bytes whose compressed directory starts at `stream_at`:
// directory_size itself, or less when the bytes the file holds from there on
// can't decode to that much (the coding gives at most 60 bytes for 10 bits),
// as the rest would be decoded from zero bits past the file's end. Without
// this a few bytes could make a reader decode and hold 4 GiB.
uint32_t decodable_directory_size(uint64_t archive_size, uint64_t stream_at, uint32_t directory_size);
// The reason to report when decodable_directory_size cut a directory.
std::string directory_cut_reason(uint32_t directory_size, uint32_t decoded);

// ---------------------------------------------------------------------------
// Records

// One record of the decoded directory as the walk hands it on.
struct DirectoryRecord {
    std::string_view name;  // the name bytes, inside the directory buffer
    uint32_t data_offset = 0;
    uint32_t file_size = 0;
    uint32_t stored_size = 0;
    uint32_t unexamined = 0;  // the word right after the name's zero byte
    size_t index = 0;      // 1 for the first record after record 0
    size_t position = 0;   // where the record starts in the directory

    bool is_stored() const { return stored_size == file_size; }
};

// A record as a writer stores it, or a reader keeps it past the directory
// buffer: the name owned, every field.
struct RecordFields {
    std::string name;  // must hold no zero byte
    uint32_t data_offset = 0;
    uint32_t file_size = 0;
    uint32_t stored_size = 0;
    uint32_t unexamined = 0;  // the word right after the name's zero byte

    bool operator==(const RecordFields&) const = default;
};
RecordFields fields_of(const DirectoryRecord& record);

// The decoded form of a directory: `records[0]` is record 0.
std::vector<uint8_t> serialize_directory(std::span<const RecordFields> records);
// Its length, without building it.
uint64_t serialized_length(std::span<const RecordFields> records);

// A directory block: the 20-byte block header (the four unexamined words of
// `words`, then `directory`'s size) followed by the coded directory.
std::vector<uint8_t> directory_block_bytes(const std::array<uint32_t, 4>& words, std::span<const uint8_t> directory,
                                           const EncoderOptions& options = {});

// Record 0 whole (its name and its four fields, which the extractor never
// reads), or nothing when the directory is too short to hold its name's
// zero byte and its fields.
std::optional<RecordFields> read_record0(std::span<const uint8_t> directory);

// The record that starts at `position` of `directory`, which a walk handed
// on before (so it fits): its name and fields, `index` left 0.
DirectoryRecord record_at(std::span<const uint8_t> directory, size_t position);

// ---------------------------------------------------------------------------
// The walk

struct WalkResult {
    size_t records = 0;  // records after record 0 that were handed on
    // false when a record did not fit the directory: its name had no zero
    // byte, or its fields ran past the end. The walk stops there; `stop_at`
    // is where that record starts. An empty directory is complete.
    bool complete = true;
    size_t stop_at = 0;
};

// Return false from a visitor to stop the walk early.
using RecordVisitor = std::function<bool(const DirectoryRecord&)>;

// Steps through every record after record 0, in directory order, extracted
// or not (data_offset 0 included). Never reads outside `directory`.
WalkResult walk_records(std::span<const uint8_t> directory, const RecordVisitor& visit);

// walk_records in steps, over a directory that is still being written (as
// it is decoded): each step takes the records that lie within the bytes
// written so far, and the last, over the whole directory, ends the walk as
// walk_records ends it. The same records, in the same order, with the same
// result, however the steps fall.
class RecordWalker {
public:
    explicit RecordWalker(std::span<const uint8_t> directory) : dir_(directory) {}

    // Hands on every record after record 0 that lies within the first
    // `available` bytes and was not handed on before; reads nothing past
    // them. Returns false once the walk is over: the whole directory was
    // available and walked, a record did not fit it, or `visit` returned
    // false; true while records may follow.
    bool advance(size_t available, const RecordVisitor& visit);
    const WalkResult& result() const { return result_; }

private:
    std::span<const uint8_t> dir_;
    WalkResult result_;
    size_t pos_ = 0;    // where the next record starts
    size_t index_ = 0;  // its index; 0 until record 0 is stepped over
    bool over_ = false;
};

// Like walk_records, but hands on only the records that are to be extracted
// (data_offset not 0).
WalkResult walk_directory(std::span<const uint8_t> directory, const RecordVisitor& visit);

// ---------------------------------------------------------------------------
// Storing a file's bytes

// Whether a writer keeps an LZO1X block of `block_size` bytes for a file of
// `file_size`, or stores the file raw. Equal sizes read as "stored", so a
// block exactly as long as the file is never kept: its bytes would be taken
// for the file's. Otherwise a block is kept when it is smaller, or, with
// `even_if_larger`, also when it is longer (a record that must stay LZO1X).
inline bool keeps_lzo1x_block(uint64_t block_size, uint64_t file_size, bool even_if_larger = false)
{
    return block_size < file_size || (even_if_larger && block_size > file_size);
}

// Whether an extracted record's stored bytes cover any of the header's
// directory_offset word (the 4 bytes at DIRECTORY_OFFSET_AT): an in-place
// rewrite, which makes its new directory current by rewriting that word,
// would change that record's bytes too.
bool covers_directory_offset_word(const DirectoryRecord& record);
// What to say of such a record, as the refusal of an in-place rewrite and
// as a note of a check: where its bytes lie, and what to do instead.
std::string directory_offset_word_overlap(const DirectoryRecord& record);

// The reason for refusing an archive of `bytes` bytes, past what 32-bit
// offsets reach; `at_least` when the figure is a lower bound.
std::string past_4_gib(uint64_t bytes, bool at_least);

}  // namespace db0
