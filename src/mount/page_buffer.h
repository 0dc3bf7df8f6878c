// Memory for an expanded record: starting on a page boundary, because the
// kernel copies a read's answer out of it page by page, and a copy from
// misaligned pages runs at a third of the speed. Allocation fails as a
// value, never by throwing: the size comes from the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace db0 {

class PageBuffer {
public:
    static constexpr size_t PAGE = 4096;

    PageBuffer() = default;
    PageBuffer(PageBuffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
          failed_(std::exchange(o.failed_, false))
    {
    }
    PageBuffer& operator=(PageBuffer&& o) noexcept
    {
        if (this != &o) {
            std::free(data_);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            failed_ = std::exchange(o.failed_, false);
        }
        return *this;
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer() { std::free(data_); }

    // Uninitialised bytes; a size of 0 gives a valid empty buffer.
    static PageBuffer allocate(size_t size)
    {
        PageBuffer b;
        if (size == 0)
            return b;
        void* p = size <= SIZE_MAX - PAGE ? std::aligned_alloc(PAGE, (size + PAGE - 1) / PAGE * PAGE) : nullptr;
        if (p == nullptr) {
            b.failed_ = true;
            return b;
        }
        b.data_ = static_cast<uint8_t*>(p);
        b.size_ = size;
        return b;
    }

    bool failed() const { return failed_; }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool failed_ = false;
};

}  // namespace db0
