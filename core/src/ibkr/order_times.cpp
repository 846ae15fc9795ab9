#include "kesmarin/ibkr/order_times.hpp"

#include <charconv>

namespace kesmarin::ibkr {

namespace {

std::optional<std::int64_t> parse_perm_id(const std::string& text) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v <= 0) return std::nullopt;
    return v;
}

}  // namespace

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
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch());
        seen = first_seen_.emplace(order_id, epoch_ms_to_iso(ms.count())).first;
    }
    order.issueTime = seen->second;
    if (order.orderCode) {
        if (auto perm = parse_perm_id(*order.orderCode)) by_perm_id_.insert_or_assign(*perm, order_id);
    }
    if (const auto fill = last_fill_.find(order_id); fill != last_fill_.end()) order.transactionTime = fill->second;
}

std::optional<int> OrderTimes::order_id_of(std::int64_t perm_id) const {
    std::lock_guard lock(mutex_);
    const auto it = by_perm_id_.find(perm_id);
    return it == by_perm_id_.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace kesmarin::ibkr
