#pragma once

// The day's orders of an account as TWS tells them after a restart: the open orders, and those
// that ended, rebuilt from the day's executions (their fills added up at their average price,
// the last fill's time, the commissions) and TWS's record of the orders that ended today (type,
// limit, quantity, how they ended).

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "kesmarin/error.hpp"
#include "kesmarin/ibkr/order_times.hpp"
#include "kesmarin/types.hpp"
#include "tws/client.hpp"

namespace kesmarin::ibkr {

// One order per order that filled today and is not among `open`, keyed by its order id (by its
// permanent id when it has none), oldest first. A record of `completed` with the same permanent
// id gives its type, limit, quantity and status; without one it is taken as filled whole.
std::vector<Order> orders_from_executions(const tws::Client::Executions& day,
                                          const std::vector<tws::CompletedOrder>& completed,
                                          const std::string& account_id, const std::vector<Order>& open,
                                          std::string_view connection_time);

// The day's history of `account_id`: the orders that ended today, rebuilt from the executions
// (the open orders, asked for first, are left out: the stream follows their fills), then TWS's
// records of those that ended with nothing filled. Each answer is waited for at most `wait` a
// message; executions that do not come fail it ("TWS did not answer"), completed orders that do
// not come leave their records out.
Result<std::vector<Order>> fetch_day_history(tws::Client& client, const std::string& account_id, OrderTimes& times,
                                             std::chrono::milliseconds wait);

// The open orders of `account_id` with their times, then the day's ended ones (those the
// history keys). Without the history the open orders stand alone.
Result<std::vector<Order>> fetch_day_orders(tws::Client& client, const std::string& account_id, OrderTimes& times,
                                            std::chrono::milliseconds wait);

}  // namespace kesmarin::ibkr
