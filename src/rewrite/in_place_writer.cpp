/*
 * Appends to an archive through a buffer and then switches the header to the new directory. The
 * order is extend(), append(), flush(), switch_directory(), with cut_back() to undo. Writes,
 * flushes and truncations all go through step(), which handles interruptions, counting and
 * injected faults. A failed buffer write is remembered in error_ and stops later appends.
 */
#include "rewrite/in_place_writer.h"

#include <algorithm>
#include <array>

#include "format/archive_format.h"
#include "pack/archive_target.h"

namespace db0 {

namespace {

constexpr size_t BUFFER_SIZE = 1 << 20;

}  // namespace

const char* step_name(WriteStep step)
{
    switch (step) {
    case WriteStep::write:
        return "write";
    case WriteStep::flush:
        return "flush";
    case WriteStep::truncate:
        return "truncate";
    }
    return "?";
}

InPlaceWriter::InPlaceWriter(const platform::File& file, uint64_t old_size, uint64_t start, WriteFaults* faults)
    : file_(file), old_size_(old_size), start_(start), end_(start), written_(start), faults_(faults)
{
    buffer_.reserve(BUFFER_SIZE);
}

template <typename Run>
int InPlaceWriter::step(WriteStep kind, unsigned& count, Run&& run)
{
    // An interrupted step returns before it is counted or shown to the faults.
    if (!undoing_)
        if (const int err = platform::check_interruption(); err != 0)
            return err;
    // Counted before the fault is asked, so the first step of a kind is number 1. An injected
    // error takes the place of the run, and after() is told only of steps that succeeded.
    ++count;
    if (faults_ != nullptr)
        if (const int injected = faults_->before(kind, count); injected != 0)
            return injected;
    const int err = run();
    if (faults_ != nullptr && err == 0)
        faults_->after(kind, count);
    return err;
}

int InPlaceWriter::extend()
{
    if (start_ == old_size_)
        return 0;
    return step(WriteStep::truncate, truncates_, [&] { return platform::set_size(file_, start_); });
}

int InPlaceWriter::write_buffer()
{
    if (error_ != 0 || buffer_.empty())
        return error_;
    error_ = step(WriteStep::write, writes_,
                  [&] { return platform::write_at(file_, written_, buffer_.data(), buffer_.size()); });
    if (error_ == 0) {
        // On failure neither the position nor the buffer changes, so end_ stays equal to written_
        // plus the buffer's size.
        written_ += buffer_.size();
        buffer_.clear();
    }
    return error_;
}

int InPlaceWriter::append(std::span<const uint8_t> bytes)
{
    while (error_ == 0 && !bytes.empty()) {
        // With 1,048,000 bytes buffered and 1,000 more given, 576 fill the buffer and cause a
        // write, and the other 424 start the next one.
        const size_t n = std::min(bytes.size(), BUFFER_SIZE - buffer_.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + long(n));
        bytes = bytes.subspan(n);
        end_ += n;
        if (buffer_.size() == BUFFER_SIZE)
            write_buffer();
    }
    return error_;
}

int InPlaceWriter::flush()
{
    if (write_buffer() != 0)
        return error_;
    return step(WriteStep::flush, flushes_, [&] { return platform::flush_to_disk(file_); });
}

int InPlaceWriter::write_directory_offset(uint32_t offset)
{
    const std::array<uint8_t, 4> word = directory_offset_bytes(offset);
    // This write bypasses the buffer, so appended bytes must be flushed beforehand or the header
    // could reach the disk ahead of the directory it points at. It shares its count with the
    // buffer's writes.
    return step(WriteStep::write, writes_,
                [&] { return platform::write_at(file_, DIRECTORY_OFFSET_AT, word.data(), word.size()); });
}

int InPlaceWriter::switch_directory(uint32_t offset, uint32_t previous, bool& settled)
{
    settled = true;
    int err = write_directory_offset(offset);
    if (err == 0)
        err = flush();
    if (err == 0)
        return 0;
    // Stays set from here on, so an interruption that caused the failure can't also stop the
    // writing back or a later cut_back().
    undoing_ = true;
    int again = write_directory_offset(previous);
    if (again == 0)
        again = flush();
    settled = again == 0;
    // The first error is returned even when the undoing fails as well; that shows only in
    // `settled`.
    return err;
}

bool header_word_is_free(const ArchiveModel& model, RewriteReport& report)
{
    bool free = true;
    for (const DirectoryRecord& r : model.listing.records)
        if (covers_directory_offset_word(r)) {
            report.problem(r.name, "refused", directory_offset_word_overlap(r));
            free = false;
        }
    return free;
}

platform::File open_in_place(const std::string& archive, const platform::FileInfo& info, RewriteReport& report)
{
    if (info.read_only) {
        report.problem(archive, "refused", READ_ONLY_ARCHIVE);
        return {};
    }
    int error = 0;
    platform::File file = platform::open_for_update(archive, error);
    if (!file.valid())
        report.problem(archive, "opening the archive for writing", platform::error_text(error));
    return file;
}

std::string unsettled_header(int error)
{
    return platform::error_text(error) +
           "; the header may point at the old directory or the new one, both whole (db0 verify tells which)";
}

std::string_view failed_step(int error)
{
    return error == platform::INTERRUPTED ? "stopped" : "writing the archive";
}

int InPlaceWriter::cut_back()
{
    undoing_ = true;
    if (const int err = step(WriteStep::truncate, truncates_, [&] { return platform::set_size(file_, old_size_); });
        err != 0)
        return err;
    // Not flush(), which would first try to write the buffer and could put appended bytes back
    // past the cut.
    return step(WriteStep::flush, flushes_, [&] { return platform::flush_to_disk(file_); });
}

}  // namespace db0
