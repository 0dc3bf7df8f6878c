// Longest-match search over the coding window, with hash chains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace db0 {

struct Match {
    unsigned length = 0;    // 0 when no match of MIN_MATCH or more was found
    unsigned distance = 0;  // bytes back from the current position, minus one
};

// Searches `text` (the window's history followed by the data to code) for
// the longest earlier copy of the bytes at a position, at most WINDOW_SIZE
// bytes back and at most MAX_MATCH long. Copies may overlap the bytes they
// produce. Positions must be visited in increasing order.
class MatchFinder {
public:
    MatchFinder(std::span<const uint8_t> text, unsigned chain_depth);

    // Best match at `pos`; among equal lengths the nearest wins, as it has
    // the shortest distance code. Makes every position before `pos` known.
    Match find(size_t pos);

private:
    static constexpr unsigned HASH_BITS = 15;
    static constexpr size_t NONE = SIZE_MAX;
    static constexpr size_t CHAIN_SIZE = 8192;  // > WINDOW_SIZE, so no live link is overwritten

    static unsigned hash(const uint8_t* p)
    {
        const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        return (v * 2654435761u) >> (32 - HASH_BITS);
    }
    void insert_until(size_t pos);

    std::span<const uint8_t> text_;
    unsigned chain_depth_;
    size_t next_insert_ = 0;
    std::vector<size_t> head_;
    std::vector<size_t> prev_;
};

}  // namespace db0
