/*
 * Writes an archive in order through a 1 MiB buffer into a pending file, which takes the target's
 * place only in `commit`. `position_` counts buffered bytes as well as written ones, so whatever
 * bypasses the buffer has to flush it first to keep the bytes in order. The first error sticks in
 * `error_`, stops later writes and is the one `failure` explains.
 */
#include "pack/archive_file.h"

#include <algorithm>

#include "pack/archive_target.h"

namespace db0 {

namespace {

constexpr size_t BUFFER_SIZE = 1 << 20;
constexpr uint64_t COPY_STEP = uint64_t(64) << 20;

}  // namespace

ArchiveFile ArchiveFile::create(const std::string& target, int& error)
{
    platform::FileInfo info;
    // Looked up before the pending file is made; `failure` uses it later to word what became of
    // the target.
    const bool replacing = platform::path_info(target, info) == 0;
    ArchiveFile f(platform::PendingFile::create(target, error), replacing);
    if (f.file_.valid())
        f.buffer_.reserve(BUFFER_SIZE);
    return f;
}

int ArchiveFile::fail(int error)
{
    if (error_ == 0)
        error_ = error;
    return error_;
}

int ArchiveFile::go_on()
{
    // After an earlier error nothing new is asked, and a result of 0 passes through `fail` without
    // effect.
    if (error_ == 0)
        fail(platform::check_interruption());
    return error_;
}

int ArchiveFile::flush()
{
    if (go_on() != 0)
        return error_;
    if (int err = platform::write_all(file_.file(), buffer_.data(), buffer_.size()); err != 0)
        return fail(err);
    buffer_.clear();
    return 0;
}

int ArchiveFile::append(std::span<const uint8_t> bytes)
{
    if (error_ != 0)
        return error_;
    // Afterwards the buffer either has room for `bytes` or is empty, so a block of 1 MiB or more
    // can be written directly without overtaking older bytes.
    if (buffer_.size() + bytes.size() > BUFFER_SIZE && flush() != 0)
        return error_;
    if (bytes.size() >= BUFFER_SIZE) {
        if (go_on() != 0)
            return error_;
        if (int err = platform::write_all(file_.file(), bytes.data(), bytes.size()); err != 0)
            return fail(err);
    } else {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    position_ += bytes.size();
    return 0;
}

int ArchiveFile::append_copy(const ArchiveStream& from, uint64_t offset, uint64_t len)
{
    if (flush() != 0)
        return error_;
    // In steps, each but the first (flush() asked) asking for an
    // interruption first.
    uint64_t done = 0;
    // 150 MiB goes as steps of 64, 64 and 22 MiB. A step that copies less than asked ends the
    // loop, and the rest continues from the exact byte reached.
    for (bool kernel_copies = true; kernel_copies && done < len;) {
        if (done != 0 && go_on() != 0)
            return error_;
        const uint64_t step = std::min(COPY_STEP, len - done);
        const uint64_t copied = from.copy_to(offset + done, file_.file(), step);
        position_ += copied;
        done += copied;
        kernel_copies = copied == step;
    }
    // What the kernel did not copy goes through memory; what the file
    // does not hold comes out as zeros.
    std::vector<uint8_t> piece;
    while (error_ == 0 && done < len) {
        piece.resize(size_t(std::min<uint64_t>(BUFFER_SIZE, len - done)));
        const ReadResult r = from.read_at_zero_filled(offset + done, piece.data(), piece.size());
        if (r.error != 0)
            return fail(r.error);
        if (append(piece) != 0)
            return error_;
        done += piece.size();
    }
    return 0;
}

int ArchiveFile::write_at(uint64_t offset, std::span<const uint8_t> bytes)
{
    // The bytes at `offset` may still be in the buffer; without this, a later flush would write
    // the old ones over the new.
    if (flush() != 0)
        return error_;
    if (int err = platform::write_at(file_.file(), offset, bytes.data(), bytes.size()); err != 0)
        return fail(err);
    return 0;
}

int ArchiveFile::commit()
{
    if (flush() != 0)
        return error_;
    if (int err = file_.commit(); err != 0)
        return fail(err);
    return 0;
}

ArchiveFile::Failure ArchiveFile::failure() const
{
    const std::string text = platform::error_text(error_);
    if (error_ == platform::INTERRUPTED)
        return {"stopped", text + std::string(left_as_it_was(replacing_))};
    if (file_.renaming_failed())
        return {"renaming the new archive into place", text + std::string(left_as_it_was(replacing_))};
    return {"writing the archive", text};
}

}  // namespace db0
