// A record's contents as extraction writes them, for every reader that
// needs them without writing a file (checking, comparing, serving).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "format/archive_format.h"
#include "format/archive_stream.h"
#include "common/heap_buffer.h"

namespace db0 {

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

// Why a record's stored bytes came up short: the archive ends, or a read
// error, after r.got of `wanted` bytes.
std::string cut_short_reason(const ReadResult& r, uint64_t wanted);

}  // namespace db0
