// The order of the blocks in a rewritten archive: the original's blocks in
// their order of data_offset, without the gaps between them, and new
// blocks where the ones they replace stood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace db0 {

// A record whose stored bytes are copied from the original.
struct KeptExtent {
    uint64_t offset = 0;
    uint64_t size = 0;
    size_t record = 0;
};

// A new block, placed in the order where the original's `order` (its old
// data_offset) stood; records added have no place and go last.
struct FreshPlace {
    uint64_t order = 0;
    size_t fresh = 0;
};

struct LayoutStep {
    bool fresh = false;
    size_t fresh_index = 0;        // a new block: which
    // A run of the original's bytes, copied whole: the extents in it
    // overlap or touch, so bytes that records share stay shared.
    uint64_t offset = 0;
    uint64_t size = 0;
    std::vector<size_t> records;  // the kept records inside it
};

// The steps that write the blocks, in file order. A new block whose place
// falls inside a run goes right after that run.
std::vector<LayoutStep> plan_layout(std::vector<KeptExtent> kept, std::vector<FreshPlace> fresh);

}  // namespace db0
