#pragma once

// The day's orders of an account as TWS tells them after a restart: the open orders, and those
// that ended, rebuilt from the day's executions (their fills added up at their average price,
// the last fill's time, the commissions) and TWS's record of the orders that ended today (type,
// limit, quantity, how they ended).

#include <set>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "kesmarin/error.hpp"
#include "kesmarin/ibkr/day_fills.hpp"
#include "kesmarin/ibkr/order_times.hpp"
#include "kesmarin/types.hpp"
#include "tws/client.hpp"

namespace kesmarin::ibkr {

// The key of the order a fill of the day is of: its order id, which each API client numbers on
// its own; where two clients' orders of the day share one, this client's (`own_client_id`) keeps
// it and the others' are named by their permanent ids. An order entered in TWS, with no order id,
// goes by its permanent id.
class DayOrderKeys {
public:
    DayOrderKeys(const std::vector<tws::ExecutionData>& day, int own_client_id);
    std::string operator()(const tws::ExecutionData& fill) const;

private:
    std::set<int> shared_;
    int own_;
};

// One order per order that filled today and is not among `open`, keyed as `DayOrderKeys` names
// them, oldest first; an execution TWS corrected counts once, as corrected. A record of `completed` with the same permanent
// id gives its type, limit, quantity and status; without one it is taken as filled whole.
std::vector<Order> orders_from_executions(const tws::Client::Executions& day,
                                          const std::vector<tws::CompletedOrder>& completed,
                                          const std::string& account_id, const std::vector<Order>& open,
                                          std::string_view connection_time, int own_client_id);

// The day's history of `account_id`: the orders that ended today, rebuilt from the executions
// (the open orders, asked for first, are left out: the stream follows their fills), then TWS's
// records of those that ended with nothing filled, each with the commissions `fills` knows of it;
// then the open orders whose fills so far were charged, as listed, with what they were charged.
// Each answer is waited for at most `wait` a message; executions that do not come fail it ("TWS
// did not answer"), completed orders that do not come leave their records out.
Result<std::vector<Order>> fetch_day_history(tws::Client& client, const std::string& account_id, OrderTimes& times,
                                             DayFills& fills, std::chrono::milliseconds wait);

// The open orders of `account_id` with their times and commissions, then the day's ended ones
// (those the history keys). Without the history the open orders stand alone.
Result<std::vector<Order>> fetch_day_orders(tws::Client& client, const std::string& account_id, OrderTimes& times,
                                            DayFills& fills, std::chrono::milliseconds wait);

}  // namespace kesmarin::ibkr
