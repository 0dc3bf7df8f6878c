#include <cstring>

#include "archive/archive_format.h"

namespace db0 {

ArchiveHeader parse_archive_header(std::span<const uint8_t, ARCHIVE_HEADER_SIZE> bytes)
{
    return {load_u32le(&bytes[0]), load_u32le(&bytes[4])};
}

DirectoryBlockHeader parse_block_header(std::span<const uint8_t, BLOCK_HEADER_SIZE> bytes)
{
    DirectoryBlockHeader h;
    for (size_t i = 0; i < 4; ++i)
        h.unused[i] = load_u32le(&bytes[4 * i]);
    h.directory_size = load_u32le(&bytes[16]);
    return h;
}

namespace {

// Length of the name starting at `pos`, or SIZE_MAX when the record does not
// fit: no zero byte before the end, or fewer than 16 field bytes after it.
size_t fitting_name_length(std::span<const uint8_t> dir, size_t pos)
{
    const auto* start = dir.data() + pos;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(start, 0, dir.size() - pos));
    if (zero == nullptr)
        return SIZE_MAX;
    const size_t len = size_t(zero - start);
    if (dir.size() - pos - len < RECORD_TAIL_SIZE)
        return SIZE_MAX;
    return len;
}

}  // namespace

bool RecordWalker::advance(size_t available, const RecordVisitor& visit)
{
    if (over_)
        return false;
    const bool whole = available >= dir_.size();
    const std::span<const uint8_t> have = dir_.first(whole ? dir_.size() : available);
    // A record that does not fit what is there yet may fit once more is;
    // one that does not fit the whole directory ends the walk.
    const auto not_there = [&] {
        if (!whole)
            return true;
        result_.complete = false;
        result_.stop_at = pos_;
        over_ = true;
        return false;
    };
    if (dir_.empty()) {
        over_ = true;
        return false;
    }
    if (index_ == 0) {
        // Record 0 is stepped over; only its name length matters.
        const size_t len0 = fitting_name_length(have, 0);
        if (len0 == SIZE_MAX)
            return not_there();
        pos_ = len0 + RECORD_TAIL_SIZE;
        index_ = 1;
    }
    while (pos_ != dir_.size()) {
        if (pos_ >= have.size())
            return true;  // not whole: the next record's bytes are still to come
        const size_t len = fitting_name_length(have, pos_);
        if (len == SIZE_MAX)
            return not_there();
        const uint8_t* fields = have.data() + pos_ + len + 1;
        DirectoryRecord rec;
        rec.name = std::string_view(reinterpret_cast<const char*>(have.data() + pos_), len);
        rec.data_offset = load_u32le(fields + 4);
        rec.file_size = load_u32le(fields + 8);
        rec.stored_size = load_u32le(fields + 12);
        rec.index = index_;
        rec.position = pos_;
        ++result_.records;
        pos_ += len + RECORD_TAIL_SIZE;
        ++index_;
        if (!visit(rec)) {
            over_ = true;
            return false;
        }
    }
    over_ = true;
    return false;
}

WalkResult walk_records(std::span<const uint8_t> dir, const RecordVisitor& visit)
{
    RecordWalker walker(dir);
    walker.advance(dir.size(), visit);
    return walker.result();
}

WalkResult walk_directory(std::span<const uint8_t> dir, const RecordVisitor& visit)
{
    size_t handed = 0;
    WalkResult r = walk_records(dir, [&](const DirectoryRecord& rec) {
        if (rec.data_offset == 0)
            return true;
        ++handed;
        return visit(rec);
    });
    r.records = handed;
    return r;
}

}  // namespace db0
