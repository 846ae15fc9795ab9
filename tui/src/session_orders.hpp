#pragma once

// The orders seen since connecting, keyed by order key, and the rules that read them: which key
// and time an order has, whether it is finished, newest-first order and realised P&L.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kesmarin/types.hpp"

namespace kesmarin::tui {

using SessionOrders = std::unordered_map<std::string, Order>;

// The order key: `orderChainId`, else `orderId`; absent when neither is there or it is empty.
std::optional<std::string> order_key(const Order& order);

// The time text orders are sorted by: `transactionTime`, else `issueTime`, else empty.
std::string_view order_time_key(const Order& order);

// Filled, completed, cancelled, rejected or expired: nothing more can happen to the order.
bool is_terminal_status(const std::optional<std::string>& status);

// Session orders, newest first (copies), and the same order as pointers for drawing.
std::vector<Order> sorted_orders(const SessionOrders& orders);
std::vector<const Order*> sorted_order_refs(const SessionOrders& orders);

// Realised profit and loss of the orders that reduced a position, by order key, from the session
// orders sorted newest first (their fills so far, partial ones included) and the positions now.
// Each instrument's fills are walked oldest first from the position held before them (the
// position now less the session's fills, at its cost basis): a fill that reduces the position
// is matched first-in first-out against what was bought or sold before. Whichever broker, and
// whatever the order says of its effect. An order that closed anything of unknown cost has none.
std::unordered_map<std::string, double> realized_pnl(const std::vector<const Order*>& newest_first,
                                                     const std::vector<Position>& positions = {});

}  // namespace kesmarin::tui
