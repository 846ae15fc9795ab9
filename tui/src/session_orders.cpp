/*
 * Reads the session's orders: their keys, time order, finished state and realised profit.
 * sorted_order_refs supplies the newest-first list that realized_pnl expects and walks backwards,
 * so that the oldest lots are used up first. The pointers and text views handed out refer to the
 * caller's orders and are valid only while those stay in place.
 */
#include "session_orders.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

namespace kesmarin::tui {

// A chain id that is present but empty gives no key, even when orderId is set.
std::optional<std::string> order_key(const Order& order) {
    const auto& key = order.orderChainId ? order.orderChainId : order.orderId;
    if (!key || key->empty()) return std::nullopt;
    return key;
}

std::string_view order_time_key(const Order& order) {
    if (order.transactionTime) return *order.transactionTime;
    if (order.issueTime) return *order.issueTime;
    return {};
}

bool is_terminal_status(const std::optional<std::string>& status) {
    if (!status) return false;
    for (std::string_view s : {"FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"}) {
        if (*status == s) return true;
    }
    return false;
}

std::vector<const Order*> sorted_order_refs(const SessionOrders& orders) {
    // The time keys are taken out first: comparing them in place would chase two pointers per
    // side, which made sorting a day's orders the bulk of drawing a frame.
    std::vector<std::pair<std::string_view, const Order*>> keyed;
    keyed.reserve(orders.size());
    for (const auto& [key, order] : orders) keyed.emplace_back(order_time_key(order), &order);
    // The times are compared as text, so they must share a format that sorts by time; orders
    // without a time come last.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const Order*> out;
    out.reserve(keyed.size());
    for (const auto& entry : keyed) out.push_back(entry.second);
    return out;
}

std::vector<Order> sorted_orders(const SessionOrders& orders) {
    std::vector<Order> out;
    for (const Order* o : sorted_order_refs(orders)) out.push_back(*o);
    return out;
}

namespace {

// Only the first leg counts. Without an effect there, the order matches neither OPENING nor
// CLOSING and takes no part in the profit.
std::optional<std::string_view> first_leg_effect(const Order& o) {
    if (!o.legs || o.legs->empty() || !o.legs->front().positionEffect) return std::nullopt;
    return *o.legs->front().positionEffect;
}

struct Lot {
    double price;
    double quantity;
};

}  // namespace

// Two passes from oldest to newest: the first queues the finished opening fills per instrument,
// the second takes finished closing fills from the front of that queue. With lots of 10 at 5 and
// 10 at 6, selling 15 at 7 gives 10 * 2 + 5 * 1 = 25 and leaves 5 at 6.
std::unordered_map<std::string, double> realized_pnl(const std::vector<const Order*>& newest_first) {
    std::unordered_map<std::string, std::deque<Lot>> lots;
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        const Order& o = **it;
        if (first_leg_effect(o) != "OPENING" || !is_terminal_status(o.status) || !o.averagePrice ||
            !o.filledQuantity || *o.filledQuantity == 0 || !o.instrument || o.instrument->empty()) {
            continue;
        }
        lots[*o.instrument].push_back({*o.averagePrice, std::abs(*o.filledQuantity)});
    }

    std::unordered_map<std::string, double> pnl;
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        const Order& o = **it;
        double remaining = std::abs(o.filledQuantity.value_or(0.0));
        if (first_leg_effect(o) != "CLOSING" || !is_terminal_status(o.status) || !o.averagePrice || !(remaining > 0)) {
            continue;
        }
        auto key = order_key(o);
        if (!key || lots.empty() || !o.instrument) continue;
        auto found = lots.find(*o.instrument);
        if (found == lots.end()) continue;
        std::deque<Lot>& queue = found->second;
        double total = 0;
        while (remaining > 0 && !queue.empty()) {
            Lot& lot = queue.front();
            const double take = std::min(remaining, lot.quantity);
            // A closing buy ends a short position, so it gains when its price is below the lot's.
            total += o.side == "BUY" ? take * (lot.price - *o.averagePrice) : take * (*o.averagePrice - lot.price);
            lot.quantity -= take;
            remaining -= take;
            // Subtracting fractions can leave a tiny rest, so a lot this small counts as used up.
            if (lot.quantity < 0.0001) queue.pop_front();
        }
        pnl.insert_or_assign(std::move(*key), total);
    }
    return pnl;
}

}  // namespace kesmarin::tui
