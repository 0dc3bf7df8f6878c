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
#include "lzo1x/lzo1x_decoder.h"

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

// Expanding as a stream: a sound block goes through a window of fixed size
// and is handed on in pieces, so that memory does not grow with the file;
// anything else is expanded again whole by expand_record, which reports
// it, so that a damaged block gives what it gives today.
//
// The window, a multiple of pages, holds the farthest a match reaches back
// and a piece of 208 KiB, which stays in a core's cache until it is
// written; the input is read 64 KiB at a time. Smaller records expand
// whole: through a window, their one piece would be the record anyway.
inline constexpr size_t STREAM_WINDOW_BYTES = size_t(256) << 10;
inline constexpr size_t STREAM_INPUT_BYTES = size_t(64) << 10;
inline constexpr uint64_t STREAM_THRESHOLD_BYTES = uint64_t(256) << 10;

// Whether `record` expands as a stream: an LZO1X record of at least
// STREAM_THRESHOLD_BYTES, no more than its block can expand to, whose
// block lies whole in the first `archive_size` bytes of the archive. (A
// block the archive holds in part reads as zeros past its end; that rare
// case stays whole, and so does a size no block of its length can have.)
bool expands_as_stream(const DirectoryRecord& record, uint64_t archive_size);

// A streamed expansion's window (page-aligned) and input buffer, allocated
// at first use and kept for the records after it.
class StreamBuffers {
public:
    // False when they can't be allocated.
    bool ready();
    std::span<uint8_t> window() { return {aligned_, STREAM_WINDOW_BYTES}; }
    std::span<uint8_t> input() { return {aligned_ + STREAM_WINDOW_BYTES, STREAM_INPUT_BYTES}; }

private:
    HeapBuffer storage_;
    uint8_t* aligned_ = nullptr;
};

// Expands the block of `record` (expands_as_stream) through `buffers`,
// handing every piece of its file_size bytes, in order, to `piece`.
// Returns true when the block is sound and expands to exactly file_size
// bytes: then all of them have been handed on, and there is nothing to
// report. Returns false for every other block, for a read error and when
// the buffers can't be had, having handed on a prefix of the bytes
// expand_record gives; the caller then drops what it was handed and calls
// expand_record (or expand_record_into), which reports the problems.
// Nothing is reported here.
bool stream_record(const ArchiveStream& archive, const DirectoryRecord& record, StreamBuffers& buffers,
                   const Lzo1xStream::Sink& piece);

// Reports what expand_record reports for `record`, keeping none of its
// bytes: through the stream where the record expands as one, and with
// expand_record for the rest and for a block the stream declines.
void check_record(const ArchiveStream& archive, const DirectoryRecord& record, StreamBuffers& stream,
                  HeapBuffer& input, HeapBuffer& output, const RecordProblem& problem);

// The room expand_record takes for `record`, in `input` and `output`,
// allocated now (and not touched, so that it costs address space but no
// memory), for a caller that must not start what a failed allocation in
// expand_record would leave half done. Returns false, having reported it
// as expand_record would, when it can't be had.
bool reserve_expansion(const ArchiveStream& archive, const DirectoryRecord& record, HeapBuffer& input,
                       HeapBuffer& output, const RecordProblem& problem);

}  // namespace db0
