#include "kesmarin/ibkr/day_orders.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "kesmarin/diag.hpp"
#include "kesmarin/ibkr/day_fills.hpp"
#include "kesmarin/ibkr/mapping.hpp"
#include "kesmarin/ibkr/tws_time.hpp"
#include "kesmarin/order_book.hpp"
#include "kesmarin/parse_integer.hpp"
#include "tws/versions.hpp"

namespace kesmarin::ibkr {

namespace {

// Each execution once, in arrival order: a correction stands where the execution it corrects
// stood, and the execution itself goes.
std::vector<const tws::ExecutionData*> latest_executions(const std::vector<tws::ExecutionData>& fills) {
    std::vector<const tws::ExecutionData*> out;
    std::map<std::string_view, std::size_t> at;  // by execution base
    for (const tws::ExecutionData& fill : fills) {
        const auto [it, added] = at.try_emplace(execution_base(fill.exec_id), out.size());
        if (added || fill.exec_id.empty()) {
            out.push_back(&fill);
        } else if (newer_execution(fill.exec_id, out[it->second]->exec_id)) {
            out[it->second] = &fill;
        }
    }
    return out;
}

// What an order's fills add up to.
struct Filled {
    // Points into the caller's list of fills, so that list must outlive this struct. It is set as
    // soon as the map entry is created, which is why order_of() dereferences it unchecked.
    const tws::ExecutionData* first = nullptr;
    double shares = 0;
    double cost = 0;
    std::string first_time;
    std::string last_time;
    std::optional<double> commission;
};

// Matches on the permanent id alone; a fill without one has no record. The pointer returned is
// into `completed`.
const tws::CompletedOrder* record_of(const std::vector<tws::CompletedOrder>& completed, const tws::ExecutionData& fill) {
    if (!fill.perm_id) return nullptr;
    const auto it = std::ranges::find_if(completed, [&](const tws::CompletedOrder& c) { return c.order.perm_id == fill.perm_id; });
    return it == completed.end() ? nullptr : &*it;
}

// Needs f.shares above zero, which the filter on fills ensures. Fills of 100 at 10.00 and 50 at
// 10.30 give a cost of 1515 over 150 shares, so an average price of 10.10.
Order order_of(const std::string& key, const Filled& f, const std::vector<tws::CompletedOrder>& completed) {
    const tws::ExecutionData& fill = *f.first;
    Order o;
    if (const tws::CompletedOrder* record = record_of(completed, fill)) {
        o = order_from_completed(*record);
    } else {
        o.instrument = fill.contract.symbol;
        o.side = fill.side == "BOT" ? "BUY" : "SELL";
        o.status = "FILLED";
        // With no record the ordered quantity is unknown, so what was filled stands for it and the
        // remaining quantity comes out as 0.
        o.quantity = f.shares;
        if (fill.perm_id) o.orderCode = std::to_string(*fill.perm_id);
        if (!fill.order_ref.empty()) o.clientOrderId = fill.order_ref;
    }
    o.account = fill.account;
    o.orderId = key;
    o.orderChainId = key;
    o.filledQuantity = f.shares;
    o.averagePrice = f.cost / f.shares;
    // A record for 200 shares with 150 filled leaves 50; the floor at 0 covers fills that add up
    // to more than the recorded quantity.
    if (o.quantity) o.remainingQuantity = std::max(0.0, *o.quantity - f.shares);
    if (!f.first_time.empty()) o.issueTime = f.first_time;
    if (!f.last_time.empty()) o.transactionTime = f.last_time;
    o.commission = f.commission;
    return o;
}

}  // namespace

DayOrderKeys::DayOrderKeys(const std::vector<tws::ExecutionData>& day, int own_client_id) : own_(own_client_id) {
    std::map<int, int> client_of;  // the first client seen with each order id
    for (const tws::ExecutionData& fill : day) {
        if (fill.order_id <= 0) continue;
        const auto [it, added] = client_of.try_emplace(fill.order_id, fill.client_id);
        if (!added && it->second != fill.client_id) shared_.insert(fill.order_id);
    }
}

std::string DayOrderKeys::operator()(const tws::ExecutionData& fill) const {
    const bool permanent = fill.perm_id && *fill.perm_id > 0;
    if (fill.order_id <= 0) return permanent ? std::to_string(*fill.perm_id) : std::string();
    // The order id names the order unless another client's order of the day has it too: then
    // this client's keeps it, and the others are named by their permanent ids.
    if (!shared_.contains(fill.order_id) || fill.client_id == own_) return std::to_string(fill.order_id);
    return permanent ? std::to_string(*fill.perm_id) : fmt::format("{}@{}", fill.order_id, fill.client_id);
}

std::vector<Order> orders_from_executions(const tws::Client::Executions& day,
                                          const std::vector<tws::CompletedOrder>& completed,
                                          const std::string& account_id, const std::vector<Order>& open,
                                          std::string_view connection_time, int own_client_id) {
    std::map<std::string_view, const tws::CommissionReport*> commissions;  // by execution base, the latest
    for (const tws::CommissionReport& c : day.commissions) {
        if (!c.commission) continue;
        auto [it, added] = commissions.try_emplace(execution_base(c.exec_id), &c);
        if (!added && newer_execution(c.exec_id, it->second->exec_id)) it->second = &c;
    }
    // An open order is shown as TWS holds it, not from its fills.
    auto is_open = [&](const tws::ExecutionData& fill, const std::string& key) {
        return std::ranges::any_of(open, [&](const Order& o) {
            if (fill.perm_id && *fill.perm_id > 0 && o.orderCode) return *o.orderCode == std::to_string(*fill.perm_id);
            return order_key(o) == key;
        });
    };
    const DayOrderKeys key_of(day.fills, own_client_id);
    std::map<std::string, Filled> by_order;
    for (const tws::ExecutionData* each : latest_executions(day.fills)) {
        const tws::ExecutionData& fill = *each;
        const std::string key = key_of(fill);
        const bool counts = std::isfinite(fill.shares) && fill.shares > 0 && std::isfinite(fill.price) && fill.price > 0;
        if (key.empty() || fill.account != account_id || !counts || is_open(fill, key)) continue;
        Filled& f = by_order[key];
        if (f.first == nullptr) f.first = &fill;
        f.shares += fill.shares;
        f.cost += fill.shares * fill.price;
        const std::string at = iso_utc_from_tws_time(fill.time, connection_time).value_or("");
        if (!at.empty() && (f.first_time.empty() || at < f.first_time)) f.first_time = at;
        if (at > f.last_time) f.last_time = at;
        if (const auto c = commissions.find(execution_base(fill.exec_id)); c != commissions.end()) {
            f.commission = f.commission.value_or(0.0) + *c->second->commission;
        }
    }
    std::vector<Order> out;
    for (const auto& [key, f] : by_order) {
        if (std::isfinite(f.cost / f.shares)) out.push_back(order_of(key, f, completed));
    }
    std::ranges::stable_sort(out, [](const Order& a, const Order& b) { return order_time_key(a) < order_time_key(b); });
    return out;
}

namespace {

// A history TWS left unanswered is said as such: the session goes on without it.
std::string history_error(const std::string& error) {
    return error.starts_with("no answer from TWS") ? std::string("TWS did not answer") : error;
}

// The day's ended orders, `open` left out, each with the commissions `fills` knows of it.
Result<std::vector<Order>> ended_orders(tws::Client& client, const std::string& account_id,
                                        const std::vector<Order>& open, DayFills& fills, std::chrono::milliseconds wait) {
    auto day = client.executions(account_id, wait);
    if (!day) return fail(Error::io(history_error(day.error())));
    // The open orders keep the times they were first listed with: the history comes after them,
    // and a time learnt from it would move their rows under the cursor.
    std::vector<tws::CompletedOrder> completed;
    if (client.server_version() >= tws::version::kCompletedOrders) {
        auto records = client.completed_orders(wait, [account_id](const tws::CompletedOrder& c) {
            return c.order.account.empty() || c.order.account == account_id;
        });
        if (records) completed = std::move(*records);
        if (!records) diag::always("[ibkr] today's ended orders were not read: {}", records.error());
    }
    const int own = client.client_id();
    std::vector<Order> out = fills.rebuild(*day, DayOrderKeys(day->fills, own), [&](const tws::Client::Executions& joined) {
        return orders_from_executions(joined, completed, account_id, open, client.connection_time(), own);
    });
    // The records no fill rebuilt (an order cancelled or rejected with nothing filled) name their
    // orders by their permanent id and client reference only: they finish the rows they are.
    std::set<std::string> rebuilt;
    for (const Order& o : out) {
        if (o.orderCode) rebuilt.insert(*o.orderCode);
    }
    for (const tws::CompletedOrder& c : completed) {
        Order record = order_from_completed(c);
        if (!record.orderCode || !rebuilt.contains(*record.orderCode)) out.push_back(std::move(record));
    }
    return out;
}

}  // namespace

Result<std::vector<Order>> fetch_day_history(tws::Client& client, const std::string& account_id, OrderTimes& times,
                                             DayFills& fills, std::chrono::milliseconds wait) {
    // The open orders' fills are the stream's: only the ended orders are rebuilt. The history
    // brings what an open order's fills so far were charged: it comes with the order as listed.
    auto open = fetch_open_orders(client, account_id, times);
    if (!open) return open;
    auto history = ended_orders(client, account_id, *open, fills, wait);
    if (!history) return history;
    for (Order& o : *open) {
        const auto key = order_key(o);
        const auto commission = key ? fills.commission_of(*key) : std::nullopt;
        if (!commission) continue;
        o.commission = commission;
        history->push_back(std::move(o));
    }
    return history;
}

Result<std::vector<Order>> fetch_day_orders(tws::Client& client, const std::string& account_id, OrderTimes& times,
                                            DayFills& fills, std::chrono::milliseconds wait) {
    auto open = fetch_open_orders(client, account_id, times);
    if (!open) return open;
    auto history = ended_orders(client, account_id, *open, fills, wait);
    if (!history) {
        diag::always("[ibkr] today's executions were not read: {}", history.error());
        return open;
    }
    for (Order& o : *open) {
        if (const auto key = order_key(o)) o.commission = fills.commission_of(*key);
    }
    std::vector<Order> out;
    for (Order& o : *history) {
        if (order_key(o)) out.push_back(std::move(o));
    }
    out.insert(out.end(), std::make_move_iterator(open->begin()), std::make_move_iterator(open->end()));
    return out;
}

}  // namespace kesmarin::ibkr
