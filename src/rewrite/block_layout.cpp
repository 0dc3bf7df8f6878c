/*
 * Merges kept extents and new blocks into one list of write steps. Both inputs are sorted first,
 * and each finished run of kept bytes is preceded by the new blocks whose order is lower than the
 * run's offset.
 */
#include "rewrite/block_layout.h"

#include <algorithm>

namespace db0 {

std::vector<LayoutStep> plan_layout(std::vector<KeptExtent> kept, std::vector<FreshPlace> fresh)
{
    std::stable_sort(kept.begin(), kept.end(),
                     [](const KeptExtent& a, const KeptExtent& b) { return a.offset < b.offset; });
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const FreshPlace& a, const FreshPlace& b) { return a.order < b.order; });
    std::vector<LayoutStep> steps;
    size_t next_fresh = 0;
    const auto fresh_before = [&](uint64_t offset) {
        // The comparison is strict, so a new block with the same order as a run's offset comes
        // after that run.
        while (next_fresh < fresh.size() && fresh[next_fresh].order < offset) {
            LayoutStep s;
            s.fresh = true;
            s.fresh_index = fresh[next_fresh++].fresh;
            steps.push_back(std::move(s));
        }
    };
    for (size_t i = 0; i < kept.size();) {
        LayoutStep run;
        run.offset = kept[i].offset;
        uint64_t end = kept[i].offset + kept[i].size;
        // Extents (100, 50), (150, 20) and (200, 10) give a run from 100 to 170, then a second one
        // at 200.
        for (; i < kept.size() && kept[i].offset <= end; ++i) {
            end = std::max(end, kept[i].offset + kept[i].size);
            run.records.push_back(kept[i].record);
        }
        run.size = end - run.offset;
        fresh_before(run.offset);
        steps.push_back(std::move(run));
    }
    fresh_before(UINT64_MAX);
    // Those placed at the very end of the order, too.
    while (next_fresh < fresh.size()) {
        LayoutStep s;
        s.fresh = true;
        s.fresh_index = fresh[next_fresh++].fresh;
        steps.push_back(std::move(s));
    }
    return steps;
}

}  // namespace db0
