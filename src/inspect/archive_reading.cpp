#include <sys/stat.h>

#include "archive/directory_loader.h"
#include "inspect/archive_inspector.h"

namespace db0 {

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

    LoadedDirectory loaded = load_directory(
        out.stream,
        [&](std::string_view what, std::string reason) {
            out.problems.push_back({out.path, std::string(what), std::move(reason)});
        },
        true);
    out.header = loaded.header;
    out.block = loaded.block;
    out.directory = std::move(loaded.bytes);
    out.directory_stream_bytes = loaded.stream_bytes;
    return true;
}

}  // namespace db0
