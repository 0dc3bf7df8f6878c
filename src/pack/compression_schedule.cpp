/*
 * Keeps the claim order and the memory count for files that are claimed, made, then taken. claim()
 * tries the due file first, then those set aside, then the sorted order, and take_up() charges
 * each at its estimated cost. made() replaces that charge with the bytes really held; taken()
 * clears it and moves the due mark, which is what can let a later claim() succeed.
 */
#include "pack/compression_schedule.h"

#include <algorithm>

namespace db0 {

namespace {

// The bytes of small files claimed in one run.
constexpr uint64_t BATCH_BYTES = 1 << 20;

std::vector<size_t> start_order(const std::vector<uint64_t>& sizes, unsigned threads)
{
    const auto others = int64_t(std::max(threads, 1u)) - 1;
    std::vector<int64_t> latest(sizes.size());
    int64_t before = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Example with 4 threads and sizes 10, 10, 100: the values are -30, -20 and -280, so the
        // third file starts first. They go below zero, hence the signed type.
        latest[i] = before - others * int64_t(sizes[i]);
        before += int64_t(sizes[i]);
    }
    std::vector<size_t> order(sizes.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return latest[a] < latest[b]; });
    return order;
}

}  // namespace

CompressionSchedule::CompressionSchedule(std::vector<uint64_t> sizes, unsigned threads, uint64_t budget)
    : budget_(budget), files_(sizes.size()), order_(start_order(sizes, threads)), large_before_(sizes.size())
{
    size_t large = 0;
    size_t huge = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        files_[i].size = sizes[i];
        large_before_[i] = large;
        if (cost(i) > budget_ / 4)
            large = i + 1;
        huge += cost(i) > budget_ / 2;
    }
    aside_.reserve(huge);
}

bool CompressionSchedule::may_go_past(size_t file) const
{
    // A `large_before_` no greater than `due_` means no file from the due one up to this one costs
    // over a quarter of the budget, so the quarter kept free can hold each as it falls due.
    return past_ == NONE && cost(file) > budget_ / 2 && large_before_[file] <= due_ &&
           held_ <= budget_ - budget_ / 4;
}

void CompressionSchedule::take_up(size_t file, bool past_budget, Batch& batch)
{
    File& f = files_[file];
    f.claimed = true;
    f.held = cost(file);
    if (past_budget) {
        past_ = file;
        past_held_ = f.held;
    } else {
        held_ += f.held;
    }
    peak_ = std::max(peak_, held());
    ++claimed_;
    batch.files[batch.count++] = file;
}

void CompressionSchedule::hold(size_t file, uint64_t bytes)
{
    File& f = files_[file];
    uint64_t& counted = file == past_ ? past_held_ : held_;
    counted = counted - f.held + bytes;
    f.held = bytes;
}

void CompressionSchedule::made(size_t file, uint64_t bytes)
{
    hold(file, bytes);
}

void CompressionSchedule::taken(size_t file)
{
    // Must come before `past_` is cleared, since hold() uses it to pick the counter to lower.
    hold(file, 0);
    if (file == past_)
        past_ = NONE;
    due_ = file + 1;
}

void CompressionSchedule::claim(Batch& batch)
{
    batch.count = 0;
    if (all_claimed())
        return;
    // The file due next goes ahead whatever the budget, so that the writer
    // never waits on files after it: past the budget when it does not fit,
    // or, while a file ahead is past it, into the quarter kept free.
    if (due_ < files_.size() && !files_[due_].claimed) {
        take_up(due_, past_ == NONE && held_ + cost(due_) > budget_, batch);
        return;
    }
    const uint64_t limit = past_ != NONE && past_ > due_ ? budget_ - budget_ / 4 : budget_;
    const auto fits = [&](size_t i) { return held_ + cost(i) <= limit; };
    for (size_t k = 0; k < aside_.size();) {
        const size_t i = aside_[k];
        if (files_[i].claimed) {
            // Claimed already as the file due, which does not take it off this list.
            aside_.erase(aside_.begin() + ptrdiff_t(k));
        } else if (fits(i) || may_go_past(i)) {
            aside_.erase(aside_.begin() + ptrdiff_t(k));
            take_up(i, !fits(i), batch);
            return;
        } else {
            ++k;
        }
    }
    uint64_t batch_bytes = 0;
    for (; ordered_ < order_.size() && batch.count < BATCH_FILES && batch_bytes < BATCH_BYTES; ++ordered_) {
        const size_t i = order_[ordered_];
        if (files_[i].claimed)
            continue;
        if (fits(i)) {
            take_up(i, false, batch);
            batch_bytes += files_[i].size;
        } else if (cost(i) <= budget_ / 2) {
            // `ordered_` stays on this file, so the next claim to get this far meets it again; the
            // batch may already hold earlier ones.
            return;
        } else if (batch.count == 0 && may_go_past(i)) {
            take_up(i, true, batch);
            // Returning here skips the loop's own step.
            ++ordered_;
            return;
        } else {
            aside_.push_back(i);
        }
    }
}

}  // namespace db0
