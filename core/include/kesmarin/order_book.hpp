#pragma once

// The orders seen since connecting, keyed by order key, and the rules that read them: which key
// and time an order has, whether it is finished, newest-first order. The book keeps each order
// packed (a long day holds thousands); one is read whole with `find`, a field of any with `get`.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kesmarin/packed_order.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin {

// The order key: `orderChainId`, else `orderId`; absent when neither is there or it is empty.
std::optional<std::string> order_key(const Order& order);
std::optional<std::string> order_key(const PackedOrder& order);

// An order's last time: `transactionTime` (its last fill or change), else `issueTime`, else empty.
std::string_view order_time_key(const Order& order);
std::string_view order_time_key(const PackedOrder& order);

// When an order was entered: `issueTime`, else `transactionTime`, else empty.
std::string_view order_entry_time(const Order& order);

// Filled, completed, cancelled, rejected or expired: nothing more can happen to the order.
bool is_terminal_status(std::optional<std::string_view> status);

// Every order of the session as last seen: each list the broker sends is merged in, so an order
// that leaves the broker's list (a day order the server no longer lists) stays as it ended.
// The orders are also kept newest first as they arrive, by when they were entered (then by key:
// a longer key, then a greater one), so a frame reads a day's orders in order without sorting
// them. A row keeps its place through its fills and changes: the entry time it was first seen
// with holds until an update names another `issueTime`.
class OrderBook {
public:
    using Map = std::unordered_map<std::string, PackedOrder>;

    OrderBook() = default;
    // A copy points its order of rows at its own orders; a move keeps the nodes it points at.
    OrderBook(const OrderBook& other);
    OrderBook& operator=(const OrderBook& other);
    OrderBook(OrderBook&&) noexcept = default;
    OrderBook& operator=(OrderBook&&) noexcept = default;
    ~OrderBook() = default;

    // Merges orders in turn (later ones of the same key win). An order seen working that now
    // ended filled or rejected is noted in `ended` (one already ended when first seen is old news).
    void merge(const std::vector<Order>& orders);
    void merge(const Order& order);
    // The orders that ended filled or rejected since last asked, oldest first.
    std::vector<Order> take_ended();

    // The order with `key`, unpacked; `row` is its packed row, valid until the next merge or clear.
    std::optional<Order> find(const std::string& key) const;
    const PackedOrder* row(const std::string& key) const;
    // Every order, newest first; valid until the next merge or clear.
    std::span<const PackedOrder* const> newest_first() const { return newest_first_; }
    // The place of the order with `key` in `newest_first()`; absent when there is none.
    std::optional<std::size_t> row_of(const std::string& key) const;
    bool contains(const std::string& key) const { return orders_.contains(key); }
    std::size_t size() const { return orders_.size(); }
    bool empty() const { return orders_.empty(); }
    Map::const_iterator begin() const { return orders_.begin(); }
    Map::const_iterator end() const { return orders_.end(); }
    void clear();

private:
    // A list as long as a snapshot is merged first and sorted once; one order at a time is
    // moved to its place, a step that costs as many rows as it moves.
    void merge_one(const Order& order, bool keep_placed);
    void move_to_place(std::vector<const PackedOrder*>::iterator at);
    void sort_all();
    bool newer(const PackedOrder* a, const PackedOrder* b) const;
    // A row's entry time: its `issueTime`, unless it keeps another one below.
    std::string_view entry_time(const PackedOrder* row) const;
    // Stores `update` in `row` (a new one when `first`), keeping the entry time the row had when
    // the update names none.
    void store(PackedOrder& row, const Order& update, bool first);

    Map orders_;
    // The entry times rows keep that their own `issueTime` does not say (first seen without one,
    // or updated by a version without one), by the row's address (the map's nodes stay put).
    std::unordered_map<const PackedOrder*, std::string> kept_entry_times_;
    std::vector<const PackedOrder*> newest_first_;
    std::vector<Order> ended_;
};

// The book's orders, newest first, as copies.
std::vector<Order> sorted_orders(const OrderBook& book);

// Gives each order of `orders` that names no fill figures (TWS's open order without its status)
// those its row in `book` knows: fills never go back.
void keep_known_fills(const OrderBook& book, std::vector<Order>& orders);

// The orders of `orders` that merging them would change in `book`: new ones, changed ones, those
// without a key, and every later one of a key already taken from the list (so the last word on
// a key is among them whenever an earlier one is). A list the broker sends again, whole, leaves
// only what moved since.
std::vector<Order> orders_changing(const OrderBook& book, const std::vector<Order>& orders);
// The same for another book's orders, compared packed: only those that moved are unpacked.
std::vector<Order> orders_changing(const OrderBook& book, const OrderBook& list);

}  // namespace kesmarin
