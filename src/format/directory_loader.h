// Reading an archive's headers and decoding its directory: the first half
// of every run over an archive (extraction, listing, checking).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "format/archive_format.h"
#include "format/archive_stream.h"
#include "format/archive_verdict.h"
#include "common/heap_buffer.h"
#include "dirdecode/directory_decoder.h"

namespace db0 {

struct LoadedDirectory {
    ArchiveHeader header;
    DirectoryBlockHeader block;
    // The decoded directory: block.directory_size bytes, or fewer when the
    // file can't hold a stream for that many (decodable_directory_size).
    // Empty for a directory_size of 0 and when it could not be allocated.
    HeapBuffer bytes;
    uint32_t decoded_size = 0;
    // The coded directory's length: the bytes after the block header whose
    // bits the decode used (it reads one byte further, whose bits it never
    // uses). 0 when nothing was decoded.
    uint64_t stream_bytes = 0;
    bool allocation_failed = false;
    // The first read error met in the headers or the coded directory, or
    // 0. Past it the bytes read as zeros, so what was decoded is not the
    // archive's directory: an extraction must not take records from it.
    int read_error = 0;
    // The decode ran past the end of the file: its end came from zeros.
    bool stream_cut = false;
    // Whether the file can be an archive at all (format/archive_verdict.h):
    // judged unless a read failed or the file's length can't be told.
    ArchiveVerdict verdict;
};

// Called once per problem met: the step that failed and why.
using LoadProblem = std::function<void(std::string_view what, std::string reason)>;

// For a reader that takes the directory's records while it is decoded, on
// a thread of its own (a mount builds its tree that way): `begun` is
// called with the whole buffer before the decode writes it, and `progress`
// then tells how much of it is final. Without a decode (no directory, an
// allocation that failed, a read error before it) `begun` is not called.
struct DirectoryWatch {
    std::function<void(std::span<const uint8_t> directory)> begun;
    DecodeProgress progress;
};

// Reads both headers and decodes the directory. Parts of the headers or of
// the stream past the end of the file read as zeros. A read error in a
// header ends the loading there (what follows would be found through
// zeros, not through the archive's header). Read errors, a cut directory,
// a stream that ends early and a failed allocation are passed to
// `problem`; headers that the file holds only in part are passed too
// when `report_short_headers` is set (the extractor takes them as zeros
// without a word; a checker wants to hear of them). With
// `directory_offset`, the directory block there is loaded instead of the
// one the header points at (an earlier version's, as an update trailer
// names it), and header.directory_offset holds it. The verdict is left to
// the caller to report, after those problems.
LoadedDirectory load_directory(const ArchiveStream& archive, const LoadProblem& problem,
                               bool report_short_headers = false, DirectoryWatch* watch = nullptr,
                               std::optional<uint32_t> directory_offset = std::nullopt);

}  // namespace db0
