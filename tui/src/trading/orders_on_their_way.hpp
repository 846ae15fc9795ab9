#pragma once

// Orders handed to the trading lane that the broker does not list yet. The safety of a close
// rests on cancelling what would reduce the position beside it, and only a listed order can be
// cancelled: a sell sent to a slow broker and still unanswered would fill beside the close and
// sell the position twice. So a close of a position waits (is refused) while an order that
// reduces it is on its way, and a flatten waits for the account's orders to be listed and cancels
// them too. An order the broker took is waited for a bounded time (`listing_wait`); one of
// unknown outcome until its check gives up.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace kesmarin::tui {

// Records `order` as handed to the lane; the key names it to the calls below.
std::uint64_t note_order_on_its_way(App& app, const OrderRequest& order);

// The broker answered: with the id it took the order under (until that order is listed), or
// without one (refused, not sent), which ends the wait. An order whose outcome is unknown stays
// on its way until it shows up or its check is given up.
void note_order_answered(App& app, std::uint64_t key, const std::optional<std::string>& taken_as);

// The orders in an update of the current account are listed now.
void forget_orders_listed(TradingState& trading, const std::vector<Order>& orders);

// The check for an order of unknown outcome (by its client reference) gave up.
void forget_order_given_up(TradingState& trading, const std::string& client_ref);

// Why `p` must not be closed now ("a sell of AAPL is still on its way to the broker"): an order of
// the current account that would reduce it is not listed yet. Empty when none is.
std::string order_on_its_way_against(const App& app, const Position& p);

// Whether an order of `account` (of `symbol` on `side`, when given) is on its way.
bool orders_on_their_way(const App& app, const std::string& account, const std::optional<std::string>& symbol = std::nullopt,
                         std::optional<Side> side = std::nullopt);

// The shares of the orders of `account` in `symbol` on `side` that are on their way.
double shares_on_their_way(const App& app, const std::string& account, const std::string& symbol, Side side);

}  // namespace kesmarin::tui
