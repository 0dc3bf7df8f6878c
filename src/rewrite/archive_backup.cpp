#include "rewrite/archive_backup.h"

#include <cerrno>
#include <vector>

namespace db0 {

namespace {

constexpr size_t PIECE = 1 << 20;

// The bytes of `from` from `at` on, through memory: where the kernel can't
// copy them.
int copy_through_memory(const platform::File& from, uint64_t at, uint64_t size, const platform::File& to)
{
    std::vector<uint8_t> piece(PIECE);
    while (at < size) {
        const platform::ReadResult r = platform::read_at(from, at, piece.data(), piece.size());
        if (r.error != 0)
            return r.error;
        if (r.got == 0)
            break;  // the archive got shorter: what it holds now is copied
        if (const int err = platform::write_all(to, piece.data(), r.got); err != 0)
            return err;
        at += r.got;
    }
    return 0;
}

}  // namespace

int backup_archive(const platform::File& archive, const std::string& path)
{
    int error = 0;
    platform::PendingFile copy = platform::PendingFile::create(path, error);
    if (!copy.valid())
        return error;
    const uint64_t size = platform::file_size(archive);
    if (size == UINT64_MAX)
        return EIO;
    if (platform::clone_file(archive, copy.file()) != 0) {
        const uint64_t copied = platform::copy_range(archive, 0, copy.file(), size);
        if (const int err = copy_through_memory(archive, copied, size, copy.file()); err != 0)
            return err;
    }
    return copy.commit();
}

}  // namespace db0
