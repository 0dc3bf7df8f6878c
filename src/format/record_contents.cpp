#include "format/record_contents.h"

#include <cstring>

#include "lzo1x/lzo1x.h"
#include "platform/platform.h"
#include "textout/diagnostics.h"

namespace db0 {

namespace {

// Zero tails beyond this come from fresh pages instead of a memset, so a
// damaged archive that claims a huge block past its end costs no memory.
constexpr size_t ZERO_TAIL_FRESH = 1 << 20;

constexpr size_t PAGE = 4096;

// How many of a block's missing bytes (past the archive's end, read as
// zeros) can make a difference to its expansion. In LZO1X zeros can only
// finish the instruction they fall into, as the rest of a literal run (at
// most file_size bytes, or the copy would overrun the output, and at most
// 255 per length byte the archive holds) or a distance; then a zero
// instruction byte starts a length that no zero ends, and the decompressor
// reads on to the end of its input without writing a byte. Feeding more
// zeros changes nothing but the time: 4 GiB of them take seconds, for every
// record that claims it.
uint64_t useful_zero_tail(uint64_t held, uint64_t file_size)
{
    constexpr uint64_t SLACK = 1024;  // instruction and distance bytes
    const uint64_t by_output = file_size + SLACK;
    const uint64_t by_lengths = 256 * held + SLACK;
    return by_output < by_lengths ? by_output : by_lengths;
}

// What expand_record_into reads and writes for a record: the input with
// its useful zeros, the bytes of it the archive holds, and the room.
struct ExpansionSizes {
    uint64_t held;
    size_t in_size;
    size_t room;
};

ExpansionSizes expansion_sizes(const DirectoryRecord& rec, uint64_t archive_size)
{
    const uint64_t held_max = archive_size > rec.data_offset ? archive_size - rec.data_offset : 0;
    const uint64_t held = held_max < rec.stored_size ? held_max : rec.stored_size;
    const uint64_t tail = useful_zero_tail(held, rec.file_size);
    const size_t in_size = size_t(rec.stored_size - held < tail ? rec.stored_size : held + tail);
    const uint64_t bound = lzo1x_expansion_bound(in_size);
    return {held, in_size, size_t(rec.file_size < bound ? rec.file_size : bound)};
}

}  // namespace

std::string cut_short_reason(const ReadResult& r, uint64_t wanted)
{
    if (r.error != 0)
        return platform::error_text(r.error) + " after " + bytes_count(r.got) + " of " +
               std::to_string(wanted) + "; the rest is zeros";
    return "the archive ends after " + bytes_count(r.got) + " of " + std::to_string(wanted) +
           "; the rest is zeros";
}

int64_t expand_record(const ArchiveStream& archive, const DirectoryRecord& rec, HeapBuffer& input,
                      HeapBuffer& output, const RecordProblem& problem)
{
    return expand_record_into(
        archive, archive.size(), rec, input,
        [&](size_t room) { return output.reserve_discard(room) ? output.data() : nullptr; }, problem);
}

int64_t expand_record_into(const ArchiveStream& archive, uint64_t archive_size, const DirectoryRecord& rec,
                           HeapBuffer& input, const OutputRoom& room_for, const RecordProblem& problem)
{
    // The input is stored_size bytes; what the archive does not hold reads
    // as zeros, of which only the useful part is passed on.
    const auto [held, in_size, room] = expansion_sizes(rec, archive_size);
    if (!input.reserve_discard(in_size)) {
        problem("reading stored bytes", cannot_allocate(in_size));
        return -1;
    }
    const ReadResult r = archive.read_at(rec.data_offset, input.data(), size_t(held));
    uint8_t* in = input.data();
    HeapBuffer fresh;
    if (r.got < rec.stored_size) {
        problem("reading stored bytes", cut_short_reason(r, rec.stored_size));
        if (in_size - r.got > ZERO_TAIL_FRESH) {
            fresh = HeapBuffer::allocate_zeroed(in_size);
            if (fresh.failed()) {
                problem("reading stored bytes", cannot_allocate(in_size));
                return -1;
            }
            std::memcpy(fresh.data(), in, r.got);
            in = fresh.data();
        } else {
            std::memset(in + r.got, 0, in_size - r.got);
        }
    }
    uint8_t* const out = room_for(room);
    if (out == nullptr && room != 0) {
        problem("expanding the LZO1X block", cannot_allocate(room));
        return -1;
    }
    size_t out_len = room;
    LzoResult rc = expand_lzo1x(in, in_size, out, &out_len);
    // With less room than file_size, a literal run too long for the room
    // is refused as an output overrun before the input is checked; with all
    // of file_size it would have run out of input, as it can't be held.
    if (rc == LzoResult::output_overrun && room < rec.file_size)
        rc = LzoResult::input_overrun;
    if (rc != LzoResult::ok)
        problem("expanding the LZO1X block", "damaged block (LZO error " + std::to_string(int(rc)) + "); " +
                                                 bytes_count(out_len) + " of " + std::to_string(rec.file_size) +
                                                 " written");
    else if (out_len != rec.file_size)
        problem("expanding the LZO1X block",
                "block expands to " + bytes_count(out_len) + ", not " + std::to_string(rec.file_size));
    return int64_t(out_len);
}

bool expands_as_stream(const DirectoryRecord& rec, uint64_t archive_size)
{
    return !rec.is_stored() && rec.file_size >= STREAM_THRESHOLD_BYTES &&
           rec.file_size <= lzo1x_expansion_bound(rec.stored_size) &&
           uint64_t(rec.data_offset) + rec.stored_size <= archive_size;
}

bool StreamBuffers::ready()
{
    if (aligned_ != nullptr)
        return true;
    storage_ = HeapBuffer::allocate(STREAM_WINDOW_BYTES + STREAM_INPUT_BYTES + PAGE - 1);
    if (storage_.failed())
        return false;
    const size_t skew = reinterpret_cast<uintptr_t>(storage_.data()) % PAGE;
    aligned_ = storage_.data() + (skew == 0 ? 0 : PAGE - skew);
    return true;
}

bool stream_record(const ArchiveStream& archive, const DirectoryRecord& rec, StreamBuffers& buffers,
                   const Lzo1xStream::Sink& piece)
{
    if (!buffers.ready())
        return false;
    uint64_t at = rec.data_offset;
    // A read comes up short only at an error: the archive holds the block.
    const Lzo1xStream::Source source = [&](uint8_t* dst, size_t room) {
        const ReadResult r = archive.read_at(at, dst, room);
        at += r.got;
        return r.got;
    };
    Lzo1xStream stream(rec.stored_size, rec.file_size, buffers.window(), buffers.input());
    return stream.run(source, piece) == Lzo1xStream::Status::accepted;
}

void check_record(const ArchiveStream& archive, const DirectoryRecord& rec, StreamBuffers& stream,
                  HeapBuffer& input, HeapBuffer& output, const RecordProblem& problem)
{
    if (expands_as_stream(rec, archive.size()) && stream_record(archive, rec, stream, [](const uint8_t*, size_t) {}))
        return;
    expand_record(archive, rec, input, output, problem);
}

bool reserve_expansion(const ArchiveStream& archive, const DirectoryRecord& rec, HeapBuffer& input,
                       HeapBuffer& output, const RecordProblem& problem)
{
    const ExpansionSizes sizes = expansion_sizes(rec, archive.size());
    if (!input.reserve_discard(sizes.in_size)) {
        problem("reading stored bytes", cannot_allocate(sizes.in_size));
        return false;
    }
    if (!output.reserve_discard(sizes.room)) {
        problem("expanding the LZO1X block", cannot_allocate(sizes.room));
        return false;
    }
    return true;
}

}  // namespace db0
