#pragma once

// An order on its way: sent on the trading lane within 1 s of its key, or not at all; its outcome
// said in one plain line ("BUY 1 AAPL @ 190.25 → order 9001 accepted"), then followed on the
// event stream ("Order 9001 filled 1 @ 190.25"). A placement whose answer never came may have
// reached the server: it is "outcome unknown — checking" until the order shows up or the check
// gives up, never an error.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"

namespace kesmarin::tui {

struct OrderRequest {
    std::string symbol;
    Side side = Side::Buy;
    double quantity = 0;
    bool market = false;
    std::optional<double> limit;
    std::string tif = "DAY";
    // The account the trader saw: the order goes to no other.
    std::optional<std::string> account;
    // A close (of part of) a position: it reduces risk, so a stale link does not hold it back.
    bool closing = false;
};

// "BUY 1 AAPL @ 190.25", "SELL 2.5 AAPL at market".
std::string describe(const OrderRequest& request);

// Where an order's lines go; the status line when empty.
using Say = std::function<void(App&, std::string)>;

// Sends `request`: "Sending BUY 1 AAPL @ 190.25…" now, its outcome when it comes. `done` learns
// whether the broker took the order (false also when the outcome is unknown).
void send_order(App& app, OrderRequest request, Say say = {}, std::function<void(App&, bool)> done = {});

// Follows the orders sent this session through an orders update: says what became of them.
void follow_order_updates(App& app, const std::vector<Order>& orders);

// Gives up the checks of unknown outcomes that are over their time; true when it said so.
bool expire_unknown_outcomes(App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// When the loop must wake to give up a check, if one runs.
std::optional<std::chrono::steady_clock::time_point> next_unknown_outcome_deadline(const App& app);

// How an order ended: "filled 1 @ 190.25", "cancelled", "rejected: reason", "expired"; empty for
// one that has not ended.
std::string order_end_words(const Order& order);

// The one line for an order update: "Order 9001 filled 1 @ 190.25", "Order 503 cancelled", …;
// empty for an update that ends nothing.
std::string order_update_line(const Order& order);

}  // namespace kesmarin::tui
