/*
 * Opens an archive and gathers its size, header, directory bytes and verdict into one
 * InspectedArchive. A false return means the stream did not open; trouble met while loading the
 * directory still returns true and is left in the result's problems, read_error and verdict.
 */
#include "format/directory_loader.h"
#include "inspect/archive_inspection.h"

namespace db0 {

bool open_archive(const platform::Folder& dir, const std::string& path, InspectedArchive& out, int& error,
                  DirectoryWatch* watch, std::optional<uint32_t> directory_offset)
{
    out = InspectedArchive{};
    out.path = path;
    out.stream = ArchiveStream::open(dir, path, error);
    if (!out.stream.valid())
        return false;
    // A size of UINT64_MAX is taken as no size, and file_bytes then keeps its default.
    if (const uint64_t size = out.stream.size(); size != UINT64_MAX)
        out.file_bytes = size;

    LoadedDirectory loaded = load_directory(
        out.stream,
        [&](std::string_view what, std::string reason) {
            out.problems.push_back({out.path, std::string(what), std::move(reason)});
        },
        true, watch, directory_offset);
    out.header = loaded.header;
    out.read_error = loaded.read_error;
    out.block = loaded.block;
    out.directory = std::move(loaded.bytes);
    out.directory_stream_bytes = loaded.stream_bytes;
    out.verdict = std::move(loaded.verdict);
    return true;
}

std::optional<Finding> verdict_finding(const InspectedArchive& archive)
{
    // Nothing to report when the verdict is that this is an archive.
    if (archive.verdict.is_archive())
        return std::nullopt;
    return Finding{archive.path, archive.verdict.what(), archive.verdict.reason};
}

}  // namespace db0
