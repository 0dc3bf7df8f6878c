#include "access/record_cache.h"

#include <utility>
#include <vector>

namespace db0 {

struct RecordCache::Slot {
    bool ready = false;
    Entry value;
    uint64_t charge = 0;  // bytes in memory
    bool listed = false;   // in lru_, or in spilled_
    bool spilled = false;  // in spilled_
    std::list<uint32_t>::iterator place;
};

RecordCache::~RecordCache()
{
    std::lock_guard g(lock_);
    slots_.clear();
}

void RecordCache::evict_for(uint64_t more, size_t keep)
{
    // The entries go after the loop: a reader may still hold one, and the
    // ones nobody holds free their bytes (held_) as they go.
    while (held_.load() + more > budget_ && lru_.size() > keep) {
        const uint32_t key = lru_.back();
        lru_.pop_back();
        const auto it = slots_.find(key);
        cached_ -= it->second->charge;
        it->second->listed = false;
        slots_.erase(it);
    }
}

RecordCache::Entry RecordCache::get(uint32_t key, const Expand& expand)
{
    std::unique_lock l(lock_);
    if (const auto it = slots_.find(key); it != slots_.end()) {
        const SlotPtr slot = it->second;
        if (!slot->ready)
            done_.wait(l, [&] { return slot->ready; });
        else if (slot->listed) {
            std::list<uint32_t>& order = slot->spilled ? spilled_ : lru_;
            order.splice(order.begin(), order, slot->place);
        }
        return slot->value;
    }
    // Everything that handing the expansion over needs is allocated here,
    // before the slot is there: once readers may wait for it, nothing may
    // fail before they are woken, or they would wait for good.
    std::shared_ptr<ExpandedRecord> value(new ExpandedRecord, [this](const ExpandedRecord* r) {
        held_ -= r->bytes.size();
        delete r;
    });
    std::list<uint32_t> place = {key};
    const SlotPtr slot = std::make_shared<Slot>();
    slots_.emplace(key, slot);
    ++expansions_;
    l.unlock();

    uint64_t reserved = 0;
    const Reserve reserve = [&](uint64_t bytes) {
        if (bytes > budget_)
            return false;
        std::lock_guard g(lock_);
        evict_for(bytes);
        held_ += bytes;
        reserved += bytes;
        return true;
    };
    try {
        *value = expand(reserve);
    } catch (...) {
        *value = ExpandedRecord{};
        value->failed = true;
    }
    const uint64_t charge = value->bytes.size();
    held_ += charge;
    held_ -= reserved;

    l.lock();
    slot->value = value;
    slot->ready = true;
    slot->charge = charge;
    if (value->failed) {
        slots_.erase(key);
    } else if (charge != 0) {
        lru_.splice(lru_.begin(), place);
        slot->place = lru_.begin();
        slot->listed = true;
        cached_ += charge;
        // Expansions that reserved side by side may have passed the budget
        // together; the newest entry stays.
        evict_for(0, 1);
    } else if (value->spill.valid()) {
        spilled_.splice(spilled_.begin(), place);
        slot->place = spilled_.begin();
        slot->listed = true;
        slot->spilled = true;
        while (spilled_.size() > SPILLED_KEPT) {
            const auto it = slots_.find(spilled_.back());
            spilled_.pop_back();
            it->second->listed = false;
            slots_.erase(it);
        }
    }
    l.unlock();
    done_.notify_all();
    return value;
}

bool RecordCache::holds(uint32_t key) const
{
    std::lock_guard g(lock_);
    return slots_.count(key) != 0;
}

RecordCache::Stats RecordCache::stats() const
{
    std::lock_guard g(lock_);
    Stats s;
    s.held_bytes = held_.load();
    s.cached_bytes = cached_;
    s.entries = slots_.size();
    s.expansions = expansions_;
    return s;
}

}  // namespace db0
