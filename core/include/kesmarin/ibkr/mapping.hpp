#pragma once

// What TWS reports, as the broker-neutral records, and the three snapshots that collect it.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesmarin/error.hpp"
#include "kesmarin/ibkr/order_times.hpp"
#include "kesmarin/types.hpp"
#include "tws/client.hpp"

namespace kesmarin::ibkr {

// How long a snapshot waits for each message of its answer before it uses what it has.
inline constexpr std::chrono::seconds kAnswerTimeout{30};

Order order_from_ibkr(const tws::OpenOrder& open, const std::optional<tws::OrderStatus>& status);
// A finished order from TWS's record of the day: named only by its permanent id (`orderCode`) and
// the client's reference, which the rows it finishes carry too.
Order order_from_completed(const tws::CompletedOrder& completed);
std::string normalize_order_status(std::string_view status);
Account account_from_ibkr(const std::string& account_id);
// A whole text read as a number (TWS sends numbers as text); absent when it is not one.
std::optional<double> parse_number(const std::string& text);
// "Stock" for STK; a readable name for the other TWS security types.
std::string sec_type_name(std::string_view sec_type);

// The positions and open orders fail unless their answer came whole (up to its end marker): a
// partial list must never stand for the account's.
Result<std::vector<Position>> fetch_positions(tws::Client& client, const std::string& account_id);
// One of TWS's position rows as the account's position (a short's cost negative, as DXtrade's).
Position position_from_row(const tws::PositionRow& row, const std::string& account_id);
// The open orders of `account_id` (and those TWS names no account for), with their times.
Result<std::vector<Order>> fetch_open_orders(tws::Client& client, const std::string& account_id, OrderTimes& times);
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, const std::string& account_id);
// The figures of one account's summary rows (tag to number); none when there are no rows.
std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double>& values);

// The account summary tags requested, in order, joined by commas.
extern const std::string_view kSummaryTags;

}  // namespace kesmarin::ibkr
