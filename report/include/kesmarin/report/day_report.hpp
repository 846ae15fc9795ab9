#pragma once

// A journal's fills over some days, per account: the fills themselves, then per symbol what was
// bought and sold, what it realised and what is left open; the position a symbol had before the
// first day is what the account held when that day began, where the journal kept it, else it comes
// from the fills journaled before it, at their cost.

#include <optional>
#include <string>
#include <vector>

#include "kesmarin/report/fills.hpp"
#include "kesmarin/report/lots.hpp"
#include "kesmarin/report/report_range.hpp"

namespace kesmarin::report {

struct SymbolLine {
    std::string symbol;  // empty on an account's total
    double held_before = 0;
    std::optional<double> cost_before;  // the average cost of what was held; unknown or flat: none
    double bought = 0;
    double sold = 0;
    std::optional<double> average_buy;   // none without a buy, or when a buy's price is not known
    std::optional<double> average_sell;
    double realized = 0;                 // of what closed at known prices
    double unknown_quantity = 0;         // closed at a cost or price the journal does not know
    double open_after = 0;
    double commission = 0;               // what the broker said it charged for the fills
    bool commission_known = false;       // it said so for some of them

    bool realized_known() const { return unknown_quantity == 0; }
    // The realised P&L less the commissions; unknown without a commission or a realised figure.
    std::optional<double> net() const {
        if (!realized_known() || !commission_known) return std::nullopt;
        return realized - commission;
    }
};

struct AccountReport {
    std::string account;
    std::vector<Fill> fills;          // in the range, oldest first
    std::vector<SymbolLine> symbols;  // those with fills in the range, by name
    SymbolLine total;                 // quantities and realised P&L summed over the symbols
};

struct Report {
    ReportRange range;
    CostMethod method = CostMethod::Fifo;
    std::vector<AccountReport> accounts;  // those with fills in the range, by name
    int undated = 0;                      // fills left out for want of a readable time
};

// `account`, when given, keeps the report to that account. `starts` are what the accounts held
// when their days began, as the program found them at each day's first connect: from each day's
// start on, an account's positions are those, whatever the fills journaled before it made them.
Report build_report(const Fills& fills, const ReportRange& range, CostMethod method,
                    const std::optional<std::string>& account = std::nullopt,
                    const std::vector<journal::DayStartList>& starts = {});

}  // namespace kesmarin::report
