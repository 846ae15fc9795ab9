#pragma once

// Every end of an order this session knows is said once, as it comes: a fill, a partial fill, a
// cancel (with what filled first), a rejection or an expiry, one line each with its bell, also
// for the orders sent beside the trader's own (a bracket's stop loss and take profit, a close, a
// flatten's closes) and for those that ended while the link was down. A list the broker sends
// again says nothing, and an order first seen ended is old news unless this session sent it.

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"

namespace kesmarin::tui {

// Says what the orders of an update of `account` end, before they are merged into `book` (which
// holds what was known of them before; for an order it lacks, what was known when the account
// was last left): oldest first, each naming its role, and its account when that is not the one
// traded. A placement still unanswered leaves its end to its answer ("BUY 1 AAPL → order 9001
// filled 1 @ 190.25").
void say_order_ends(App& app, const OrderBook& book, const std::string& account, const std::vector<Order>& orders);

// The same in two steps, for a caller that says something of its own first: the lines (and the
// orders they ring for), then saying them.
using OrderEndLines = std::vector<std::pair<std::string, Order>>;
OrderEndLines order_ends(const App& app, const OrderBook& book, const std::string& account, const std::vector<Order>& orders);
void say_order_ends(App& app, OrderEndLines lines);

// The account `account` is left: its orders as they are now are what its later updates are
// judged against.
void note_account_left(TradingState& trading, const std::string& account, const OrderBook& book);

// The orders of an account left, when it was left here; they take the updates it still sends.
OrderBook* orders_left(TradingState& trading, const std::string& account);

// The ends of the order with this client reference or id are said as `role` ("close of AAPL").
void note_order_role(TradingState& trading, const std::string& ref_or_id, std::string role);

// Its role beside the trader's own orders: "stop loss of 1010", "take profit of 1010", "close of
// AAPL"; empty for an order of the trader's own.
std::string order_role(const App& app, const OrderBook& book, const Order& order);

// Says the end of order `order_id` now, unless it was said or it has not ended: the broker named
// it as the order of something sent (a close) after it had ended and been listed, unsaid for want
// of knowing it was this session's; or a cancel's answer came after the order's end.
void say_end_now_known(App& app, const std::string& order_id);

// A placement on its way: its end, if it comes before the answer, is the answer's to say.
void note_placement_sent(TradingState& trading, const std::string& client_ref);
void note_placement_answered(TradingState& trading, const std::string& client_ref);

}  // namespace kesmarin::tui
