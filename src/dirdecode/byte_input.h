// Byte-at-a-time input for the directory decoder.
//
// The decoder takes one byte whenever its bit buffer runs low; next_byte()
// is the inline fast path over a chunk, refill() fetches the next chunk. Once
// the source is exhausted (end of file or a read error) every further byte is
// 0 and no more reads are tried: a cut-off stream still decodes to the full
// requested length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace db0 {

class ByteInput {
public:
    virtual ~ByteInput() = default;

    uint8_t next_byte()
    {
        if (cur_ != end_) [[likely]]
            return *cur_++;
        return next_byte_slow();
    }

    // Bytes handed out so far, the zeros past the end included.
    uint64_t bytes_taken() const { return taken_before_ + uint64_t(cur_ - begin_); }
    // Bytes handed out as zeros because the source had none left.
    uint64_t zeros_past_end() const
    {
        return exhausted_ ? bytes_taken() - real_bytes_ : 0;
    }

protected:
    // Next chunk of the source; empty at the end or on a read error. The
    // bytes must stay valid until the following call.
    virtual std::span<const uint8_t> refill() = 0;

private:
    uint8_t next_byte_slow();

    const uint8_t* begin_ = nullptr;
    const uint8_t* cur_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t taken_before_ = 0;
    uint64_t real_bytes_ = 0;
    bool exhausted_ = false;
};

// Input over bytes already in memory.
class MemoryInput final : public ByteInput {
public:
    explicit MemoryInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}

protected:
    std::span<const uint8_t> refill() override
    {
        auto chunk = bytes_;
        bytes_ = {};
        return chunk;
    }

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace db0
