// A heap buffer whose allocation can fail without throwing.
//
// Sizes in an archive come from the file; a damaged one may ask for 4 GiB.
// Such a request must be reported and skipped, not end the process, so the
// buffers that archive sizes decide use this instead of std::vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

namespace db0 {

class HeapBuffer {
public:
    HeapBuffer() = default;
    HeapBuffer(HeapBuffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
          failed_(std::exchange(o.failed_, false))
    {
    }
    HeapBuffer& operator=(HeapBuffer&& o) noexcept
    {
        if (this != &o) {
            std::free(data_);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            failed_ = std::exchange(o.failed_, false);
        }
        return *this;
    }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    ~HeapBuffer() { std::free(data_); }

    // Uninitialised bytes. A size of 0 gives a valid empty buffer.
    static HeapBuffer allocate(size_t size)
    {
        return allocate_with(size, [](size_t n) { return std::malloc(n); });
    }
    // Zeroed bytes; large ones come straight from fresh pages, so untouched
    // zeros cost no memory.
    static HeapBuffer allocate_zeroed(size_t size)
    {
        return allocate_with(size, [](size_t n) { return std::calloc(n, 1); });
    }
    // `size` bytes from `alloc(size)`, an allocator whose memory std::free
    // releases (malloc, calloc, aligned_alloc) and that answers nullptr when
    // it has none; `alloc` is not called for a size of 0. For a module that
    // needs its buffers placed in a way of its own.
    template <typename Alloc>
    static HeapBuffer allocate_with(size_t size, Alloc alloc)
    {
        HeapBuffer b;
        if (size == 0)
            return b;
        void* p = alloc(size);
        if (p == nullptr) {
            b.failed_ = true;
            return b;
        }
        b.data_ = static_cast<uint8_t*>(p);
        b.size_ = size;
        return b;
    }

    // A buffer that stands for a failed allocation.
    static HeapBuffer failure()
    {
        HeapBuffer b;
        b.failed_ = true;
        return b;
    }

    // Keeps the first `size` bytes (size <= size()); the memory stays.
    void truncate(size_t size)
    {
        if (size < size_)
            size_ = size;
    }

    // Makes room for at least `size` bytes, dropping the old contents.
    // Returns false (and keeps the old buffer) when that fails.
    bool reserve_discard(size_t size)
    {
        if (size <= size_)
            return true;
        HeapBuffer bigger = allocate(size);
        if (bigger.failed())
            return false;
        *this = std::move(bigger);
        return true;
    }

    bool failed() const { return failed_; }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    std::span<uint8_t> span() { return {data_, size_}; }
    std::span<const uint8_t> span() const { return {data_, size_}; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool failed_ = false;
};

}  // namespace db0
