// Memory for an expanded record: starting on a page boundary, because the
// kernel copies a read's answer out of it page by page, and a copy from
// misaligned pages runs at a third of the speed. It is a HeapBuffer (its
// failure a value, never a throw: the size comes from the archive) placed by
// aligned_alloc, which the mount's system has and the Windows build, which
// has no mount, lacks: so the placement lives here, not in common/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/heap_buffer.h"

namespace db0 {

inline constexpr size_t PAGE_BYTES = 4096;

// Uninitialised bytes from a page boundary on; a size of 0 gives a valid
// empty buffer. Only the buffer as allocated is aligned: reserve_discard()
// would get plain memory.
inline HeapBuffer allocate_page_aligned(size_t size)
{
    return HeapBuffer::allocate_with(size, [](size_t n) -> void* {
        // aligned_alloc takes whole pages only.
        return n <= SIZE_MAX - PAGE_BYTES ? std::aligned_alloc(PAGE_BYTES, (n + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES)
                                         : nullptr;
    });
}

}  // namespace db0
