#include "dirdecode/byte_input.h"

namespace db0 {

namespace {
// Served once the source is exhausted, so that the fast path keeps working.
constexpr uint8_t ZEROS[4096] = {};
}  // namespace

uint8_t ByteInput::next_byte_slow()
{
    taken_before_ += uint64_t(cur_ - begin_);
    std::span<const uint8_t> chunk;
    if (!exhausted_) {
        chunk = refill();
        if (chunk.empty()) {
            exhausted_ = true;
            real_bytes_ = taken_before_;
        }
    }
    if (chunk.empty())
        chunk = ZEROS;
    begin_ = chunk.data();
    end_ = begin_ + chunk.size();
    cur_ = begin_ + 1;
    return *begin_;
}

}  // namespace db0
