/*
 * Replays the fills, oldest first, through one set of lots per account and symbol, and resets an
 * account's lots wherever one of its day starts falls among them. Fills before the range only move
 * the lots; those inside it are also kept and summed. Accounts with fills in the range then become
 * symbol lines and a total. The replay relies on the fills being sorted by time.
 */
#include "kesmarin/report/day_report.hpp"

#include <cmath>
#include <algorithm>
#include <map>

namespace kesmarin::report {

namespace {

// What is summed of one side's fills to give its average price.
struct Side {
    double quantity = 0;
    double value = 0;
    bool unknown = false;

    void add(double q, std::optional<double> price) {
        quantity += q;
        // One fill without a price makes the side's average unknown, though its quantity still
        // counts. 100 at 10 and 300 at 12 give 4600 / 400 = 11.5.
        if (price) value += q * *price; else unknown = true;
    }
    std::optional<double> average() const {
        if (quantity == 0 || unknown) return std::nullopt;
        return value / quantity;
    }
};

struct SymbolBook {
    Lots lots;
    bool in_range = false;
    SymbolLine line;
    Side buys, sells;
};

struct AccountBook {
    std::map<std::string, SymbolBook> symbols;
    std::vector<Fill> fills;
};

// The fill's effect on its symbol: before the range it only moves the lots.
void take(SymbolBook& book, const Fill& fill, bool in_range) {
    // The opening position is read at the symbol's first fill in the range, before apply changes
    // the lots; later fills leave it alone.
    if (in_range && !book.in_range) {
        book.in_range = true;
        book.line.symbol = fill.symbol;
        book.line.held_before = book.lots.quantity();
        book.line.cost_before = book.lots.average();
    }
    const Lots::Realised realised = book.lots.apply(fill.quantity, fill.price);
    if (!in_range) return;
    (fill.quantity > 0 ? book.buys : book.sells).add(std::abs(fill.quantity), fill.price);
    book.line.realized += realised.pnl;
    book.line.unknown_quantity += realised.unknown_quantity;
    if (fill.commission) {
        book.line.commission += *fill.commission;
        book.line.commission_known = true;
    }
}

// A day's start: the account's symbols are held as the broker said, the others flat.
void begin_day(AccountBook& book, const journal::DayStartList& start, CostMethod method) {
    // A symbol missing from the start's list was not held, so all are flattened before the listed
    // ones are set. Only the lots change: figures already summed for the range stay.
    for (auto& [symbol, s] : book.symbols) s.lots.hold(0, std::nullopt);
    for (const StartHolding& h : start.holdings) {
        auto [it, added] = book.symbols.try_emplace(h.instrument, SymbolBook{Lots(method)});
        it->second.lots.hold(h.quantity, h.average);
    }
}

AccountReport finish(const std::string& name, AccountBook& book) {
    AccountReport out{name, std::move(book.fills), {}, {}};
    for (auto& [symbol, s] : book.symbols) {
        if (!s.in_range) continue;
        SymbolLine line = s.line;
        line.bought = s.buys.quantity;
        line.sold = s.sells.quantity;
        line.average_buy = s.buys.average();
        line.average_sell = s.sells.average();
        line.open_after = s.lots.quantity();
        // The total leaves positions and averages at their defaults, as they mean nothing across
        // symbols. One symbol's unknown quantity makes the total's realised P&L unknown too.
        out.total.bought += line.bought;
        out.total.sold += line.sold;
        out.total.realized += line.realized;
        out.total.unknown_quantity += line.unknown_quantity;
        out.total.commission += line.commission;
        out.total.commission_known = out.total.commission_known || line.commission_known;
        out.symbols.push_back(std::move(line));
    }
    return out;
}

}  // namespace

Report build_report(const Fills& fills, const ReportRange& range, CostMethod method,
                    const std::optional<std::string>& account, const std::vector<journal::DayStartList>& starts) {
    std::map<std::string, AccountBook> accounts;
    std::vector<std::pair<Millis, const journal::DayStartList*>> days;
    for (const journal::DayStartList& start : starts) {
        auto at = parse_utc_time(start.day_start);
        if (!at || *at >= range.end || (account && start.account_id != *account)) continue;
        // It stands before the fills journaled after it, whatever time the broker gave them (an
        // order of the day's list may say it filled before midnight).
        for (const Fill& fill : fills.fills) {
            // The start moves back to the earliest such fill. With a start at 00:00 and before_row
            // 41, a fill in row 42 timed 23:58 pulls it to 23:58, so the holdings are set first
            // and the fill then applies to them.
            if (fill.row > start.before_row && fill.account == start.account_id && fill.time < *at) at = fill.time;
        }
        days.emplace_back(*at, &start);
    }
    std::ranges::stable_sort(days, {}, &std::pair<Millis, const journal::DayStartList*>::first);
    auto day = days.begin();
    const auto begin_days_until = [&](Millis until) {
        // A start at the same instant as a fill goes first. This may create an account without
        // fills, which is left out at the end.
        for (; day != days.end() && day->first <= until; ++day) begin_day(accounts[day->second->account_id], *day->second, method);
    };
    for (const Fill& fill : fills.fills) {
        if (fill.time >= range.end) break;
        begin_days_until(fill.time);
        if (account && fill.account != *account) continue;
        AccountBook& book = accounts[fill.account];
        auto [it, added] = book.symbols.try_emplace(fill.symbol, SymbolBook{Lots(method)});
        const bool in_range = fill.time >= range.start;
        take(it->second, fill, in_range);
        if (in_range) book.fills.push_back(fill);
    }
    // Starts after the last fill still count: if the last one before the range's end lists 50 of a
    // symbol, open_after is 50.
    begin_days_until(range.end);
    Report report{range, method, {}, fills.undated};
    for (auto& [name, book] : accounts) {
        if (!book.fills.empty()) report.accounts.push_back(finish(name, book));
    }
    return report;
}

}  // namespace kesmarin::report
