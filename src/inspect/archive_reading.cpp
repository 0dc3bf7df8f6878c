#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "dirdecode/directory_decoder.h"
#include "inspect/archive_inspector.h"

namespace db0 {

namespace {

void add(InspectedArchive& a, std::string what, std::string reason)
{
    a.problems.push_back({a.path, std::move(what), std::move(reason)});
}

// A header read that came up short: why, or nothing when it is whole.
void note_short_read(InspectedArchive& a, const char* what, uint64_t at, const ReadResult& r, size_t wanted)
{
    if (r.error != 0)
        add(a, what, std::strerror(r.error));
    else if (r.got < wanted)
        add(a, what,
            "the archive holds " + std::to_string(r.got) + " of its " + std::to_string(wanted) +
                " bytes at byte " + std::to_string(at) + "; the rest read as zeros");
}

}  // namespace

bool open_archive(int dir, const std::string& path, InspectedArchive& out, int& error)
{
    out = InspectedArchive{};
    out.path = path;
    out.stream = ArchiveStream::open(dir, path, error);
    if (!out.stream.valid())
        return false;
    struct stat st;
    if (::fstat(out.stream.fd(), &st) == 0)
        out.file_bytes = uint64_t(st.st_size);

    uint8_t header_bytes[ARCHIVE_HEADER_SIZE];
    ReadResult r = out.stream.read_at_zero_filled(0, header_bytes, sizeof header_bytes);
    note_short_read(out, "reading the archive header", 0, r, sizeof header_bytes);
    out.header = parse_archive_header(header_bytes);

    uint8_t block_bytes[BLOCK_HEADER_SIZE];
    const uint64_t block_at = out.header.directory_offset;
    r = out.stream.read_at_zero_filled(block_at, block_bytes, sizeof block_bytes);
    note_short_read(out, "reading the directory header", block_at, r, sizeof block_bytes);
    out.block = parse_block_header(block_bytes);
    if (out.block.directory_size == 0)
        return true;

    SequentialReader stream(out.stream, block_at + BLOCK_HEADER_SIZE);
    out.directory = decode_directory(stream, out.block.directory_size);
    if (out.directory.failed())
        add(out, "decoding the directory",
            "cannot allocate " + std::to_string(out.block.directory_size) + " bytes");
    else if (stream.error() != 0)
        add(out, "reading the directory", std::strerror(stream.error()));
    // The decoder takes one byte past the last one it uses; more zeros
    // than that mean the stream ended early.
    else if (stream.zeros_past_end() > 1)
        add(out, "decoding the directory",
            "the compressed directory is cut short; its end was decoded from zero bits");
    return true;
}

}  // namespace db0
