// The queue of batches for the workers: lowest offset first, read-ahead
// hints in the order the batches are taken and within the budget, and the
// archive ranges a batch reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/batch_queue.h"

namespace db0 {
namespace {

using Ranges = std::vector<ByteRange>;

TEST(StoredRanges, MergesNeighboursAndLeavesOutWhatIsNotRead)
{
    struct Case {
        std::string name;
        std::vector<DirectoryRecord> records;
        std::vector<bool> skip;
        Ranges expected;
    };
    auto rec = [](uint32_t offset, uint32_t stored) { return DirectoryRecord{"r", offset, stored, stored, 0, 0}; };
    const std::vector<Case> cases = {
        {"back to back", {rec(100, 50), rec(150, 30), rec(180, 20)}, {}, {{100, 100}}},
        {"a gap below the merge gap", {rec(100, 50), rec(160, 40)}, {}, {{100, 100}}},
        {"a gap above it", {rec(100, 50), rec(161, 40)}, {}, {{100, 50}, {161, 40}}},
        {"going back", {rec(500, 50), rec(100, 50)}, {}, {{500, 50}, {100, 50}}},
        {"nothing stored", {rec(100, 0), rec(200, 0)}, {}, {}},
        {"past the end of the archive", {rec(900, 200), rec(1000, 10)}, {}, {{900, 100}}},
        {"refused records read nothing", {rec(100, 50), rec(150, 50), rec(300, 50)}, {false, true, false},
         {{100, 50}, {300, 50}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stored_ranges(c.records, c.skip, 1000, 10), c.expected) << c.name;
}

// Takes everything out, returning the items in the order they came.
std::vector<int> drain(BatchQueue<int>& q, Ranges& hints)
{
    std::vector<int> order;
    while (!q.empty())
        order.push_back(q.pop(hints));
    return order;
}

TEST(BatchQueue, GivesLowestOffsetFirstAndKeepsEqualOnesInOrder)
{
    BatchQueue<int> q(1000);
    Ranges hints;
    q.push(1, {{300, 10}}, hints);
    q.push(2, {{100, 10}}, hints);
    q.push(3, {{300, 10}}, hints);
    q.push(4, {{200, 10}, {50, 10}}, hints);  // its lowest byte counts
    q.push(5, {}, hints);                     // reads nothing: at once
    EXPECT_EQ(drain(q, hints), (std::vector<int>{5, 4, 2, 1, 3}));
}

TEST(BatchQueue, HintsWaitingBatchesWithinTheBudgetInTheOrderTheyAreTaken)
{
    BatchQueue<int> q(100);
    Ranges hints;
    q.push(1, {{0, 60}}, hints);
    EXPECT_EQ(hints, (Ranges{{0, 60}}));
    hints.clear();
    q.push(2, {{60, 30}}, hints);
    EXPECT_EQ(hints, (Ranges{{60, 30}}));
    hints.clear();
    // 60 + 30 + 20 is over the budget: it waits, and so does what follows.
    q.push(3, {{90, 20}}, hints);
    q.push(4, {{110, 5}}, hints);
    EXPECT_TRUE(hints.empty());
    // Taking 1 leaves 30 hinted: 3 and 4 fit now.
    EXPECT_EQ(q.pop(hints), 1);
    EXPECT_EQ(hints, (Ranges{{90, 20}, {110, 5}}));
    hints.clear();
    // A batch of lower offset goes first, and is hinted first when it fits.
    q.push(5, {{10, 40}}, hints);
    EXPECT_EQ(hints, (Ranges{{10, 40}}));
    EXPECT_EQ(drain(q, hints), (std::vector<int>{5, 2, 3, 4}));
}

TEST(BatchQueue, HintsABatchTakenBeforeItsTurnAndCutsOneLargerThanTheBudget)
{
    BatchQueue<int> q(100);
    Ranges hints;
    q.push(1, {{0, 80}}, hints);
    q.push(2, {{80, 70}}, hints);  // over the budget while 1 waits
    EXPECT_EQ(hints, (Ranges{{0, 80}}));
    hints.clear();
    EXPECT_EQ(q.pop(hints), 1);
    EXPECT_EQ(hints, (Ranges{{80, 70}}));
    hints.clear();
    // Alone, a batch larger than the budget is hinted up to the budget.
    q.push(3, {{200, 60}, {300, 60}}, hints);
    EXPECT_EQ(q.pop(hints), 2);
    EXPECT_EQ(hints, (Ranges{{200, 60}, {300, 40}}));
    hints.clear();
    EXPECT_EQ(q.pop(hints), 3);
    EXPECT_TRUE(hints.empty());
}

}  // namespace
}  // namespace db0
