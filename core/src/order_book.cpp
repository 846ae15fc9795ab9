#include "kesmarin/order_book.hpp"

#include <algorithm>
#include <utility>

#include "kesmarin/order_request.hpp"

namespace kesmarin {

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

bool is_terminal_status(const std::optional<std::string>& status) { return is_final(order_status(status)); }

void OrderBook::merge(const std::vector<Order>& orders) {
    for (const Order& o : orders) merge(o);
}

void OrderBook::merge(const Order& order) {
    auto key = order_key(order);
    if (!key) return;
    const auto [it, inserted] = orders_.try_emplace(std::move(*key), order);
    if (inserted) return;
    const OrderStatus now = order_status(order.status);
    const bool rings = now == OrderStatus::Filled || now == OrderStatus::Rejected;
    if (rings && !is_terminal_status(it->second.status)) ended_.push_back(order);
    it->second = order;
}

std::vector<Order> OrderBook::take_ended() { return std::exchange(ended_, {}); }

const Order* OrderBook::find(const std::string& key) const {
    const auto it = orders_.find(key);
    return it == orders_.end() ? nullptr : &it->second;
}

void OrderBook::clear() {
    orders_.clear();
    ended_.clear();
}

std::vector<const Order*> sorted_order_refs(const OrderBook& book) {
    // The time keys are taken out first: comparing them in place would chase two pointers per
    // side, which made sorting a day's orders the bulk of drawing a frame.
    // Orders of the same time (or none) come newest id first: numbered ids by their number.
    using Entry = OrderBook::Map::value_type;
    std::vector<std::pair<std::string_view, const Entry*>> keyed;
    keyed.reserve(book.size());
    for (const Entry& entry : book) keyed.emplace_back(order_time_key(entry.second), &entry);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (const int by_time = a.first.compare(b.first); by_time != 0) return by_time > 0;
        const std::string& x = a.second->first;
        const std::string& y = b.second->first;
        return x.size() != y.size() ? x.size() > y.size() : x > y;
    });
    std::vector<const Order*> out;
    out.reserve(keyed.size());
    for (const auto& entry : keyed) out.push_back(&entry.second->second);
    return out;
}

std::vector<Order> sorted_orders(const OrderBook& book) {
    std::vector<Order> out;
    for (const Order* o : sorted_order_refs(book)) out.push_back(*o);
    return out;
}

}  // namespace kesmarin
