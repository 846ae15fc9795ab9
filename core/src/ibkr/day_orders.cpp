#include "kesmarin/ibkr/day_orders.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "kesmarin/diag.hpp"
#include "kesmarin/ibkr/mapping.hpp"
#include "kesmarin/ibkr/tws_time.hpp"
#include "kesmarin/order_book.hpp"
#include "kesmarin/parse_integer.hpp"
#include "tws/versions.hpp"

namespace kesmarin::ibkr {

namespace {

std::string key_of(const tws::ExecutionData& fill) {
    if (fill.order_id > 0) return std::to_string(fill.order_id);
    return fill.perm_id ? std::to_string(*fill.perm_id) : std::string();
}

// What an order's fills add up to.
struct Filled {
    const tws::ExecutionData* first = nullptr;
    double shares = 0;
    double cost = 0;
    std::string first_time;
    std::string last_time;
    std::optional<double> commission;
};

const tws::CompletedOrder* record_of(const std::vector<tws::CompletedOrder>& completed, const tws::ExecutionData& fill) {
    if (!fill.perm_id) return nullptr;
    const auto it = std::ranges::find_if(completed, [&](const tws::CompletedOrder& c) { return c.order.perm_id == fill.perm_id; });
    return it == completed.end() ? nullptr : &*it;
}

Order order_of(const std::string& key, const Filled& f, const std::vector<tws::CompletedOrder>& completed) {
    const tws::ExecutionData& fill = *f.first;
    Order o;
    if (const tws::CompletedOrder* record = record_of(completed, fill)) {
        o = order_from_completed(*record);
    } else {
        o.instrument = fill.contract.symbol;
        o.side = fill.side == "BOT" ? "BUY" : "SELL";
        o.status = "FILLED";
        o.quantity = f.shares;
        if (fill.perm_id) o.orderCode = std::to_string(*fill.perm_id);
        if (!fill.order_ref.empty()) o.clientOrderId = fill.order_ref;
    }
    o.account = fill.account;
    o.orderId = key;
    o.orderChainId = key;
    o.filledQuantity = f.shares;
    o.averagePrice = f.cost / f.shares;
    if (o.quantity) o.remainingQuantity = std::max(0.0, *o.quantity - f.shares);
    if (!f.first_time.empty()) o.issueTime = f.first_time;
    if (!f.last_time.empty()) o.transactionTime = f.last_time;
    o.commission = f.commission;
    return o;
}

}  // namespace

std::vector<Order> orders_from_executions(const tws::Client::Executions& day,
                                          const std::vector<tws::CompletedOrder>& completed,
                                          const std::string& account_id, const std::vector<Order>& open,
                                          std::string_view connection_time) {
    std::map<std::string, double> commissions;  // by execution id
    for (const tws::CommissionReport& c : day.commissions) {
        if (c.commission) commissions.insert_or_assign(c.exec_id, *c.commission);
    }
    std::map<std::string, Filled> by_order;
    for (const tws::ExecutionData& fill : day.fills) {
        const std::string key = key_of(fill);
        const bool counts = std::isfinite(fill.shares) && fill.shares > 0 && std::isfinite(fill.price) && fill.price > 0;
        if (key.empty() || fill.account != account_id || !counts) continue;
        if (std::ranges::any_of(open, [&](const Order& o) { return order_key(o) == key; })) continue;
        Filled& f = by_order[key];
        if (f.first == nullptr) f.first = &fill;
        f.shares += fill.shares;
        f.cost += fill.shares * fill.price;
        const std::string at = iso_utc_from_tws_time(fill.time, connection_time).value_or("");
        if (!at.empty() && (f.first_time.empty() || at < f.first_time)) f.first_time = at;
        if (at > f.last_time) f.last_time = at;
        if (const auto c = commissions.find(fill.exec_id); c != commissions.end()) {
            f.commission = f.commission.value_or(0.0) + c->second;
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

// The day's ended orders, `open` left out.
Result<std::vector<Order>> ended_orders(tws::Client& client, const std::string& account_id,
                                        const std::vector<Order>& open, std::chrono::milliseconds wait) {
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
    std::vector<Order> out = orders_from_executions(*day, completed, account_id, open, client.connection_time());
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
                                             std::chrono::milliseconds wait) {
    // The open orders' fills are the stream's: only the ended orders are rebuilt.
    auto open = fetch_open_orders(client, account_id, times);
    if (!open) return open;
    return ended_orders(client, account_id, *open, wait);
}

Result<std::vector<Order>> fetch_day_orders(tws::Client& client, const std::string& account_id, OrderTimes& times,
                                            std::chrono::milliseconds wait) {
    auto open = fetch_open_orders(client, account_id, times);
    if (!open) return open;
    auto history = ended_orders(client, account_id, *open, wait);
    if (!history) {
        diag::always("[ibkr] today's executions were not read: {}", history.error());
        return open;
    }
    std::vector<Order> out;
    for (Order& o : *history) {
        if (order_key(o)) out.push_back(std::move(o));
    }
    out.insert(out.end(), std::make_move_iterator(open->begin()), std::make_move_iterator(open->end()));
    return out;
}

}  // namespace kesmarin::ibkr
