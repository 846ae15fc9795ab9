#pragma once

// The orders seen since connecting, keyed by order key, and the rules that read them: which key
// and time an order has, whether it is finished, newest-first order.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kesmarin/types.hpp"

namespace kesmarin {

// The order key: `orderChainId`, else `orderId`; absent when neither is there or it is empty.
std::optional<std::string> order_key(const Order& order);

// The time text orders are sorted by: `transactionTime`, else `issueTime`, else empty.
std::string_view order_time_key(const Order& order);

// Filled, completed, cancelled, rejected or expired: nothing more can happen to the order.
bool is_terminal_status(const std::optional<std::string>& status);

// Every order of the session as last seen: each list the broker sends is merged in, so an order
// that leaves the broker's list (a day order the server no longer lists) stays as it ended.
class OrderBook {
public:
    using Map = std::unordered_map<std::string, Order>;

    // Merges orders in turn (later ones of the same key win). An order seen working that now
    // ended filled or rejected is noted in `ended` (one already ended when first seen is old news).
    void merge(const std::vector<Order>& orders);
    void merge(const Order& order);
    // The orders that ended filled or rejected since last asked, oldest first.
    std::vector<Order> take_ended();

    const Order* find(const std::string& key) const;
    bool contains(const std::string& key) const { return orders_.contains(key); }
    std::size_t size() const { return orders_.size(); }
    bool empty() const { return orders_.empty(); }
    Map::const_iterator begin() const { return orders_.begin(); }
    Map::const_iterator end() const { return orders_.end(); }
    void clear();

private:
    Map orders_;
    std::vector<Order> ended_;
};

// The book's orders, newest first (by time, then by id: a longer id, then a greater one), as
// copies and as pointers for drawing.
std::vector<Order> sorted_orders(const OrderBook& book);
std::vector<const Order*> sorted_order_refs(const OrderBook& book);

}  // namespace kesmarin
