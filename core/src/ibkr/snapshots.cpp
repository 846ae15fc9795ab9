#include <cmath>
#include <map>

#include "kesmarin/diag.hpp"
#include "kesmarin/ibkr/mapping.hpp"

namespace kesmarin::ibkr {

// The last entry asks for ledger rows by currency; UnrealizedPnL and RealizedPnL, read in
// fetch_account_summary, come from those and not from a tag named here.
const std::string_view kSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,EquityWithLoanValue,"
    "PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,InitMarginReq,MaintMarginReq,"
    "AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,"
    "FullExcessLiquidity,LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
    "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

Position position_from_row(const tws::PositionRow& row, const std::string& account_id) {
    // An absent position becomes NaN and carries into the cost, so it cannot pass for a flat one.
    const double quantity = row.position.value_or(std::nan(""));
    const std::string con_id = std::to_string(row.contract.con_id);
    Position p;
    p.quantity = quantity;
    // Signed as DXtrade's: a short position's cost is negative.
    p.cost = quantity * row.average_cost;
    // The average cost as TWS sends it, without the position's sign: short 100 at 12.5 gives a
    // cost of -1250 and a costBasis of 12.5.
    p.costBasis = row.average_cost;
    p.uid = row.contract.symbol + "-" + con_id;
    p.accountId = account_id;
    p.symbol = row.contract.symbol;
    p.positionKey = PositionKey{con_id, row.contract.symbol};
    return p;
}

namespace {

// A tag without a numeric row gives an empty optional, which keeps a missing figure apart from a
// true 0.
std::optional<double> tag(const std::map<std::string, double>& values, const char* name) {
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<double>(it->second);
}

}  // namespace

Result<std::vector<Position>> fetch_positions(tws::Client& client, const std::string& account_id) {
    auto answer = client.positions(account_id);
    if (!answer) return fail(Error::broker(fmt::format("Failed to fetch positions: {}", answer.error())));
    std::vector<Position> out;
    // Declared outside the loop because its last kind tells a finished answer from a failed one.
    // The timeout applies to each wait for a row, not to the whole fetch.
    auto r = answer->next(kAnswerTimeout);
    for (; r.is_item(); r = answer->next(kAnswerTimeout)) {
        const auto& row = *r.item;
        // A position that is not a number is kept: only a true zero is left out.
        if (row.account != account_id || row.position == 0.0) continue;
        out.push_back(position_from_row(row, account_id));
    }
    (void)client.cancel_positions(answer->request_id());
    // Without the end marker the list may be partial, so it is dropped and an error returned.
    if (r.kind != tws::Received<tws::PositionRow>::Kind::end) {
        return fail(Error::broker(fmt::format("Failed to fetch positions: {}", r.error)));
    }
    return out;
}

Result<std::vector<Order>> fetch_open_orders(tws::Client& client, const std::string& account_id, OrderTimes& times) {
    auto updates = client.open_orders(kAnswerTimeout);
    if (!updates) return fail(Error::broker(fmt::format("Failed to fetch open orders: {}", updates.error())));
    // A status may come before or after its order: the last one of each order counts.
    std::map<int, tws::OrderStatus> statuses;
    for (const tws::OrderUpdate& update : *updates) {
        if (const auto* status = std::get_if<tws::OrderStatus>(&update)) statuses.insert_or_assign(status->order_id, *status);
    }
    std::vector<Order> out;
    // A second pass, now that the statuses are collected; an order without one falls back on the
    // state it carries.
    for (const tws::OrderUpdate& update : *updates) {
        // Status updates give null here and are skipped; an order that names no account is kept.
        const auto* open = std::get_if<tws::OpenOrder>(&update);
        // TWS answers with the open orders of every account of the login.
        if (open == nullptr || (!open->order.account.empty() && open->order.account != account_id)) continue;
        const auto it = statuses.find(open->order_id);
        out.push_back(order_from_ibkr(*open, it == statuses.end() ? std::nullopt : std::optional(it->second)));
        // An order id not seen before gets the current time as its issue time; a later fetch keeps
        // that time.
        times.stamp(open->order_id, out.back());
    }
    return out;
}

std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, const std::string& account_id) {
    auto answer = client.account_summary("All", kSummaryTags);
    if (!answer) return std::nullopt;
    std::map<std::string, double> values;
    for (auto r = answer->next(kAnswerTimeout); r.is_item(); r = answer->next(kAnswerTimeout)) {
        if (r.item->account != account_id) continue;
        // The currency is not looked at: of several rows with one tag the last wins.
        if (auto v = parse_number(r.item->value)) values.insert_or_assign(r.item->tag, *v);
    }
    (void)client.cancel_account_summary(answer->request_id());
    return metrics_from_summary(values);
}

std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double>& values) {
    if (values.empty()) return std::nullopt;
    AccountMetrics m;
    m.availableFunds = tag(values, "AvailableFunds");
    m.openPl = tag(values, "UnrealizedPnL");
    // TWS leaves EquityWithLoanValue out of some accounts' summaries (live ones among them) while
    // it sends their NetLiquidation: the account's value stands in rather than no equity at all.
    m.equity = tag(values, "EquityWithLoanValue");
    if (!m.equity) m.equity = tag(values, "NetLiquidation");
    m.initialMargin = tag(values, "InitMarginReq");
    m.maintenanceMargin = tag(values, "MaintMarginReq");
    m.netLiquidation = tag(values, "NetLiquidation");
    m.cashWithoutLoan = tag(values, "TotalCashValue");
    m.stockBuyingPower = tag(values, "BuyingPower");
    m.dayClosedPl = tag(values, "RealizedPnL");
    return m;
}

}  // namespace kesmarin::ibkr
