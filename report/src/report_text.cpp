/*
 * Renders a finished report as plain text in one string. report_text writes the heading, then for
 * each account a table of fills and a table of symbols, and last a count of the fills left out.
 * put_fills and put_symbols turn values into text cells, and put_table pads and appends them once
 * the whole table is known, since a column's width depends on its widest cell. Account, symbol,
 * order id and journal name go through shown before they reach the output.
 */
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kesmarin/report/report_output.hpp"
#include "local_times.hpp"

namespace kesmarin::report {

namespace {

// Text from the journal as it may be shown on a terminal: a control character (an escape sequence
// written into a foreign journal) would act on the terminal instead of showing.
std::string shown(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, so
        // below 0x20, and every accented letter would turn into question marks.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

// "100", "0.5": no more decimals than the figure has, at most four.
std::string quantity_text(double q) {
    // The decimal point stops the stripping, so 100 goes from "100.0000" to "100." and then "100",
    // keeping its own zeros.
    std::string text = fmt::format("{:.4f}", q);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    // A tiny negative such as -0.00001 formats as "-0.0000" and strips down to "-0".
    return text == "-0" ? "0" : text;
}

// Two decimals, up to four where the price has them (0.0325).
std::string price_text(std::optional<double> price) {
    if (!price) return "--";
    // Stripping ends when the point is third from the end: "189.5000" becomes "189.50", while
    // "0.0325" loses nothing.
    std::string text = fmt::format("{:.4f}", *price);
    while (text.back() == '0' && text[text.size() - 3] != '.') text.pop_back();
    return text;
}

std::string money_text(double v) {
    // Rounding comes before the test for zero, so -0.004 becomes a negative zero, compares equal
    // to 0 and prints as "0.00", not "-0.00".
    const double cents = std::round(v * 100) / 100;
    return fmt::format("{:.2f}", cents == 0 ? 0.0 : cents);
}

std::string pnl_text(const SymbolLine& line) { return line.realized_known() ? money_text(line.realized) : "unknown"; }

std::string held_text(const SymbolLine& line) {
    // A position held from before reads "100 @ 189.50", or "100 @ unknown" when the journal gives
    // no cost; "--" is kept for no position at all.
    if (line.held_before == 0) return "--";
    return fmt::format("{} @ {}", quantity_text(line.held_before),
                       line.cost_before ? price_text(line.cost_before) : std::string("unknown"));
}

// The phrase has to read well both in the heading and after "No fills".
std::string days_text(const ReportRange& range) {
    if (range.one_day()) return fmt::format("of {}", day_text(range.from));
    return fmt::format("from {} to {}", day_text(range.from), day_text(range.to));
}

// Columns padded to their widest cell; `left` says which are text (the rest are figures).
using Table = std::vector<std::vector<std::string>>;

void put_table(std::string& out, const Table& table, const std::vector<bool>& left) {
    // `left` sets the number of columns: a row may be shorter, but a longer one would index past
    // the end of `width`.
    std::vector<std::size_t> width(left.size(), 0);
    for (const auto& row : table) {
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    for (const auto& row : table) {
        // This space and the one before each cell indent the table by two; the one after a cell
        // makes the gap between columns two as well.
        std::string line = " ";
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += ' ';
            line += left[c] ? fmt::format("{:<{}}", row[c], width[c]) : fmt::format("{:>{}}", row[c], width[c]);
            if (c + 1 < row.size()) line += ' ';
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + '\n';
    }
}

void put_fills(std::string& out, const AccountReport& account, const ReportRange& range) {
    Table table{{"Time", "Symbol", "Side", "Quantity", "Price", "Order"}};
    for (const Fill& fill : account.fills) {
        const LocalTime t = local_time(fill.time, range.zone);
        // The day is shown only when the range spans several, as the heading already names a
        // single one.
        const std::string when =
            range.one_day() ? clock_text(t.of_day) : fmt::format("{} {}", day_text(t.day), clock_text(t.of_day));
        // The sign of the quantity carries the side, so -100 is shown as SELL with 100.
        table.push_back({when, shown(fill.symbol), fill.quantity > 0 ? "BUY" : "SELL",
                         quantity_text(std::abs(fill.quantity)), price_text(fill.price), shown(fill.order_id)});
    }
    put_table(out, table, {true, true, true, false, false, true});
}

// The commission and the net P&L after the realised P&L, for an account whose broker says what
// it charges; nothing for one that does not (DXtrade).
void put_charges(std::vector<std::string>& row, const SymbolLine& line, bool charged) {
    if (!charged) return;
    // Both cells go in before the last one, so the commission comes first, the net P&L follows it
    // and Open stays at the end.
    row.insert(row.end() - 1, line.commission_known ? money_text(line.commission) : "--");
    // Without a net figure, "--" means that only the charges are missing and "unknown" that the
    // realised P&L itself is.
    row.insert(row.end() - 1, line.net() ? money_text(*line.net()) : line.realized_known() ? "--" : "unknown");
}

void put_symbols(std::string& out, const AccountReport& account) {
    // The total decides for the whole table: header and rows must gain the two columns together,
    // or the cells would stand under the wrong headings.
    const bool charged = account.total.commission_known;
    std::vector<std::string> header{"Symbol", "Held before", "Bought", "Avg buy", "Sold", "Avg sell", "Realised P&L", "Open"};
    if (charged) header.insert(header.end() - 1, {"Commission", "Net P&L"});
    Table table{header};
    for (const SymbolLine& line : account.symbols) {
        table.push_back({shown(line.symbol), held_text(line), quantity_text(line.bought), price_text(line.average_buy),
                         quantity_text(line.sold), price_text(line.average_sell), pnl_text(line),
                         quantity_text(line.open_after)});
        put_charges(table.back(), line, charged);
    }
    const SymbolLine& total = account.total;
    // The empty cells hold their places, because put_table matches cells to columns by position
    // alone.
    table.push_back({"Total", "", quantity_text(total.bought), "", quantity_text(total.sold), "", pnl_text(total), ""});
    put_charges(table.back(), total, charged);
    std::vector<bool> left(header.size(), false);
    left[0] = true;
    put_table(out, table, left);
    for (const SymbolLine& line : account.symbols) {
        if (line.realized_known()) continue;
        out += fmt::format("  {}: {} closed against a cost or at a price the journal does not hold, so its realised "
                           "P&L is unknown\n",
                           shown(line.symbol), quantity_text(line.unknown_quantity));
    }
}

}  // namespace

// The range's zone is dereferenced here and must be set, even for a report without accounts.
std::string report_text(const Report& report, std::string_view journal) {
    const char* method = report.method == CostMethod::Fifo ? "first in, first out" : "against the average cost";
    std::string out = fmt::format("Fills and realised P&L {} ({}), {}\nJournal {}\n", days_text(report.range),
                                  report.range.zone->name(), method, shown(journal));
    if (report.accounts.empty()) out += fmt::format("\nNo fills {}.\n", days_text(report.range));
    for (const AccountReport& account : report.accounts) {
        out += fmt::format("\nAccount {}\n\n", shown(account.account));
        put_fills(out, account, report.range);
        out += '\n';
        put_symbols(out, account);
    }
    if (report.undated > 0) {
        out += fmt::format("\n{} fill{} in the journal without a readable time left out\n", report.undated,
                           report.undated == 1 ? "" : "s");
    }
    return out;
}

}  // namespace kesmarin::report
