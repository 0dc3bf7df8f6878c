#include "format/archive_format.h"
#include "format/record_layout.h"

namespace db0 {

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
        DirectoryRecord rec = read_record(have, pos_, len);
        rec.index = index_;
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
