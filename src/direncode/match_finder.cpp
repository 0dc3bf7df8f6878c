/*
 * Finds the longest earlier copy of the bytes at a position by walking a chain of positions with
 * the same three-byte hash, newest first. find() first enters the positions before its own, so
 * candidates lie strictly behind it. head_ holds the newest position per hash, and prev_ links
 * each one to its predecessor.
 */
#include "direncode/match_finder.h"

#include <algorithm>

#include "dirdecode/huffman_tree.h"

namespace db0 {

MatchFinder::MatchFinder(std::span<const uint8_t> text, unsigned chain_depth)
    : text_(text), chain_depth_(std::max(chain_depth, 1u)), head_(size_t(1) << HASH_BITS, NONE),
      prev_(CHAIN_SIZE, NONE)
{
}

void MatchFinder::insert_until(size_t pos)
{
    for (; next_insert_ < pos && next_insert_ + MIN_MATCH <= text_.size(); ++next_insert_) {
        const unsigned h = hash(&text_[next_insert_]);
        prev_[next_insert_ % CHAIN_SIZE] = head_[h];
        head_[h] = next_insert_;
    }
    next_insert_ = std::max(next_insert_, pos);
}

Match MatchFinder::find(size_t pos)
{
    insert_until(pos);
    Match best;
    if (pos + MIN_MATCH > text_.size())
        return best;
    const size_t limit = std::min<size_t>(MAX_MATCH, text_.size() - pos);
    const size_t oldest = pos >= WINDOW_SIZE ? pos - WINDOW_SIZE : 0;
    const uint8_t* const cur = &text_[pos];
    size_t cand = head_[hash(cur)];
    for (unsigned depth = 0; cand != NONE && cand >= oldest && depth < chain_depth_; ++depth) {
        // best.length is below limit here, because a match of full limit ends the search, so both
        // reads stay within the text.
        const uint8_t* const p = &text_[cand];
        // Check the byte that would make this candidate better first.
        if (p[best.length] == cur[best.length] || best.length == 0) {
            size_t len = 0;
            while (len < limit && p[len] == cur[len])
                ++len;
            if (len > best.length && len >= MIN_MATCH) {
                best.length = unsigned(len);
                best.distance = unsigned(pos - cand - 1);
                if (len == limit)
                    break;
            }
        }
        // prev_ is a ring indexed modulo CHAIN_SIZE; a link that does not lead backwards ends the
        // walk.
        const size_t next = prev_[cand % CHAIN_SIZE];
        if (next == NONE || next >= cand)
            break;
        cand = next;
    }
    return best;
}

}  // namespace db0
