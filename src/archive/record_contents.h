// A record's contents as extraction writes them, for every reader that
// needs them without writing a file (checking, comparing, serving).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archive/archive_format.h"
#include "archive/archive_stream.h"
#include "common/heap_buffer.h"

namespace db0 {

// Expands one LZO1X block of `in_len` bytes into at most `*out_len` bytes at
// `out`, exactly as liblzo2's lzo1x_decompress_safe does: returns its result
// code (LZO_E_OK, or the error it reports) and sets `*out_len` to the bytes
// it wrote, also for a damaged block. Never reads or writes outside the two
// buffers. lzo_init() has been called once before (expansion_init).
// A sound block that fills exactly `*out_len` bytes goes through the fast
// decoder (lzo1x/lzo1x_decoder.h), which gives the same bytes in about half
// the time; every other block through the library, so that its verdict and
// its partial output stay the library's.
int expand_lzo1x(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len);

// Readies the LZO1X code; cheap after the first call, safe from any thread.
void expansion_init();

// Called once per problem met while reading a record: the step that failed
// and why, in the extractor's words.
using RecordProblem = std::function<void(std::string_view what, std::string reason)>;

// Reads and expands the LZO1X block of `record` (sizes differ) into
// `output`, using `input` for the stored bytes; both buffers are reused and
// grow as needed. Returns the length extraction writes: what the library
// reports, even for a damaged block or one that expands to another length
// (both reported), or -1 when the record can't be expanded at all (a buffer
// can't be allocated; reported). The part of the block that the archive
// does not hold reads as zeros, of which only the ones that can change the
// result are expanded, and the output room is capped at what the block's
// length can expand to, so sizes from a damaged archive never size an
// allocation beyond what the file backs.
int64_t expand_record(const ArchiveStream& archive, const DirectoryRecord& record, HeapBuffer& input,
                      HeapBuffer& output, const RecordProblem& problem);

// Gives the memory an expansion writes into: room for `room` bytes (at most
// file_size, and at most what the block's length can expand to), or nullptr
// when it can't be had (for a room of 0, nullptr is fine).
using OutputRoom = std::function<uint8_t*(size_t room)>;

// expand_record, writing into the memory that `room_for` gives instead of a
// reused buffer (a cache's own block, a mapped file), and taking the archive
// to end at `archive_size` (a reader that serves the archive as it was when
// it opened it passes that length: bytes appended since then are not the
// block's, and its missing part still reads as zeros). The same bounds, the
// same reports and the same result; a nullptr from `room_for` is reported
// as an allocation failure and gives -1.
int64_t expand_record_into(const ArchiveStream& archive, uint64_t archive_size, const DirectoryRecord& record,
                           HeapBuffer& input, const OutputRoom& room_for, const RecordProblem& problem);

// Shared wording of the reports.
std::string bytes_count(uint64_t n);
std::string cannot_allocate(uint64_t n);
std::string cut_short_reason(const ReadResult& r, uint64_t wanted);

}  // namespace db0
