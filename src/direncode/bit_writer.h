// Bit output, most significant bit first, as the directory decoder reads it.
#pragma once

#include <cstdint>
#include <vector>

namespace db0 {

class BitWriter {
public:
    // Appends the low `length` bits of `bits` (length <= 32), top bit first.
    void put(uint32_t bits, unsigned length)
    {
        acc_ = (acc_ << length) | (uint64_t(bits) & ((uint64_t(1) << length) - 1));
        pending_ += length;
        while (pending_ >= 8) {
            pending_ -= 8;
            out_.push_back(uint8_t(acc_ >> pending_));
        }
    }

    // Pads the last byte with zero bits; the decoder stops by count, so it
    // never looks at them.
    std::vector<uint8_t> finish()
    {
        if (pending_ != 0)
            out_.push_back(uint8_t(acc_ << (8 - pending_)));
        pending_ = 0;
        acc_ = 0;
        return std::move(out_);
    }

    uint64_t bit_count() const { return uint64_t(out_.size()) * 8 + pending_; }

private:
    std::vector<uint8_t> out_;
    uint64_t acc_ = 0;
    unsigned pending_ = 0;
};

}  // namespace db0
