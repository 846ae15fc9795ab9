#pragma once

// A report as a trader reads it (text) and as a program does (CSV and JSON: the same rows under
// the same column names, one header).

#include <array>
#include <string>
#include <string_view>

#include "kesmarin/report/day_report.hpp"

namespace kesmarin::report {

// The columns of the machine-readable forms, in order. A row is a "fill", a "symbol" (the
// summary of one symbol of an account) or a "total" (of an account); a column a row has no
// value for is empty (null in JSON). A realised P&L that is not known is empty too, and
// unknown_cost_quantity says how much of the closed quantity made it so.
// realized_pnl is before commissions; commission is what the broker said it charged (empty where
// it said nothing), net_pnl the realised P&L less it.
inline constexpr std::array<std::string_view, 19> kReportColumns = {
    "record",       "account",  "time",        "symbol",       "side",         "quantity",
    "price",        "order_id", "held_before", "cost_before",  "bought",       "average_buy",
    "sold",         "average_sell", "realized_pnl", "unknown_cost_quantity", "open_quantity",
    "commission",   "net_pnl"};

std::string report_text(const Report& report, std::string_view journal);
std::string report_csv(const Report& report);
std::string report_json(const Report& report);

}  // namespace kesmarin::report
