/*
 * Loads a directory in steps that each depend on the one before: the archive header gives the
 * block's offset, the block header gives the decoded size, and the stream behind it is decoded
 * into a buffer. A read error in either header ends the loading, while later trouble is recorded
 * in the result and passed to the problem callback. load_directory then adds the verdict, which
 * needs the finished parts.
 */
#include "format/directory_loader.h"

#include "dirdecode/directory_decoder.h"
#include "textout/diagnostics.h"

namespace db0 {

namespace {

// Keeps the first error only, so later failures don't hide the cause. A short read is no error:
// for a 5-byte file and an 8-byte header it reports 5 of 8 bytes, and only if report_short is set.
void check_read(const LoadProblem& problem, const char* what, uint64_t at, const ReadResult& r, size_t wanted,
                bool report_short, int& first_error)
{
    if (r.error != 0 && first_error == 0)
        first_error = r.error;
    if (r.error != 0)
        problem(what, platform::error_text(r.error));
    else if (report_short && r.got < wanted)
        problem(what, "the archive holds " + std::to_string(r.got) + " of its " + std::to_string(wanted) +
                          " bytes at byte " + std::to_string(at) + "; the rest read as zeros");
}

}  // namespace

namespace {

LoadedDirectory load_parts(const ArchiveStream& archive, const LoadProblem& problem, bool report_short_headers,
                           DirectoryWatch* watch, std::optional<uint32_t> directory_offset)
{
    LoadedDirectory out;
    uint8_t header_bytes[ARCHIVE_HEADER_SIZE];
    ReadResult r = archive.read_at_zero_filled(0, header_bytes, sizeof header_bytes);
    check_read(problem, "reading the archive header", 0, r, sizeof header_bytes, report_short_headers,
               out.read_error);
    out.header = parse_archive_header(header_bytes);
    // Replaced before the error check, so the header names the requested block even when loading
    // stops here.
    if (directory_offset)
        out.header.directory_offset = *directory_offset;
    if (out.read_error != 0)
        return out;

    uint8_t block_bytes[BLOCK_HEADER_SIZE];
    // Held in 64 bits, so that adding the block header's size to an offset near 4 GiB does not
    // wrap.
    const uint64_t block_at = out.header.directory_offset;
    r = archive.read_at_zero_filled(block_at, block_bytes, sizeof block_bytes);
    check_read(problem, "reading the directory header", block_at, r, sizeof block_bytes, report_short_headers,
               out.read_error);
    out.block = parse_block_header(block_bytes);
    if (out.block.directory_size == 0 || out.read_error != 0)
        return out;

    const uint64_t stream_at = block_at + BLOCK_HEADER_SIZE;
    // Caps the allocation by what the file can hold, so a damaged directory_size can't demand a
    // buffer the stream could never fill.
    out.decoded_size = decodable_directory_size(archive.size(), stream_at, out.block.directory_size);
    if (out.decoded_size < out.block.directory_size)
        problem("decoding the directory", directory_cut_reason(out.block.directory_size, out.decoded_size));
    SequentialReader stream(archive, stream_at);
    if (watch == nullptr) {
        out.bytes = decode_directory(stream, out.decoded_size);
    } else {
        // The buffer is allocated apart from the decode so that the watcher gets its span before
        // the first byte is written. Its address has to stay the same from then on, as the watcher
        // reads from it.
        out.bytes = HeapBuffer::allocate(out.decoded_size);
        if (!out.bytes.failed()) {
            watch->begun(out.bytes.span());
            DecoderState state{};
            decode_directory_into(state, stream, out.bytes.span(), RESCALE_LIMIT, &watch->progress);
        }
    }
    // A decode ends on a one-bit read (of a symbol's code, or of a
    // distance's low bits), which leaves 8 to 15 bits in the buffer: the
    // last byte taken is one whose bits it never uses.
    if (!out.bytes.failed() && stream.bytes_taken() != 0)
        out.stream_bytes = stream.bytes_taken() - 1;
    // The order matters: without a buffer nothing was decoded, and after a read error the bytes
    // come as zeros, which would otherwise be reported as a stream cut short.
    if (out.bytes.failed()) {
        out.allocation_failed = true;
        problem("decoding the directory", cannot_allocate(out.decoded_size));
    } else if (stream.error() != 0) {
        if (out.read_error == 0)
            out.read_error = stream.error();
        problem("reading the directory", platform::error_text(stream.error()));
    } else if (stream.zeros_past_end() > 1) {
        // A decode takes at most one byte past its last one; more means the
        // stream was cut short and its end was decoded from zero bits.
        out.stream_cut = true;
        problem("decoding the directory", "the compressed directory is cut short; its end was decoded from zero bits");
    }
    return out;
}

}  // namespace

LoadedDirectory load_directory(const ArchiveStream& archive, const LoadProblem& problem, bool report_short_headers,
                               DirectoryWatch* watch, std::optional<uint32_t> directory_offset)
{
    LoadedDirectory out = load_parts(archive, problem, report_short_headers, watch, directory_offset);
    const uint64_t size = archive.size();
    // After a read error the headers or directory may be made of zeros, and judging those would
    // blame the file; the verdict then keeps its default, archive. A size of UINT64_MAX means the
    // length is unknown.
    if (out.read_error == 0 && size != UINT64_MAX)
        out.verdict = judge_archive({size, out.header, out.block, out.bytes.span(),
                                     !out.allocation_failed, out.stream_cut});
    return out;
}

}  // namespace db0
