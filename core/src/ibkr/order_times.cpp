/*
 * Remembers, under one mutex, when each order was first seen and last filled, and writes those
 * times onto orders passed to stamp().
 */
#include "kesmarin/ibkr/order_times.hpp"

namespace kesmarin::ibkr {

// Keeps the address alone, so the clock must outlive its use here and be set before the first
// stamp().
void OrderTimes::set_clock(const Clock& clock) {
    std::lock_guard lock(mutex_);
    clock_ = &clock;
}

void OrderTimes::filled_at(int order_id, std::string iso_time) {
    std::lock_guard lock(mutex_);
    last_fill_.insert_or_assign(order_id, std::move(iso_time));
}

void OrderTimes::stamp(int order_id, Order& order) {
    std::lock_guard lock(mutex_);
    auto seen = first_seen_.find(order_id);
    if (seen == first_seen_.end()) {
        // The clock is read once per order id; later stamps repeat that issue time until forget()
        // drops it.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch());
        seen = first_seen_.emplace(order_id, epoch_ms_to_iso(ms.count())).first;
    }
    order.issueTime = seen->second;
    if (const auto fill = last_fill_.find(order_id); fill != last_fill_.end()) order.transactionTime = fill->second;
}

void OrderTimes::forget(int order_id) {
    std::lock_guard lock(mutex_);
    first_seen_.erase(order_id);
    last_fill_.erase(order_id);
}

}  // namespace kesmarin::ibkr
