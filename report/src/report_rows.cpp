#include <cmath>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kesmarin/report/report_output.hpp"
#include "local_times.hpp"

namespace kesmarin::report {

namespace {

using Cell = std::optional<std::variant<std::string, double>>;
using Row = std::array<Cell, kReportColumns.size()>;

enum Column {
    kRecord, kAccount, kTime, kSymbol, kSide, kQuantity, kPrice, kOrderId, kHeldBefore, kCostBefore,
    kBought, kAverageBuy, kSold, kAverageSell, kRealized, kUnknown, kOpen, kCommission, kNet
};

// Figures the report computed carry the noise of binary fractions: six decimals hold every
// price and amount a broker quotes.
double tidy(double v) {
    const double r = std::round(v * 1e6) / 1e6;
    return r == 0 ? 0.0 : r;
}

Cell number(std::optional<double> v) {
    if (!v) return std::nullopt;
    return tidy(*v);
}

Row fill_row(const std::string& account, const Fill& fill, const date::time_zone* zone) {
    Row row;
    row[kRecord] = std::string("fill");
    row[kAccount] = account;
    row[kTime] = iso_text(local_time(fill.time, zone));
    row[kSymbol] = fill.symbol;
    row[kSide] = std::string(fill.quantity > 0 ? "BUY" : "SELL");
    row[kQuantity] = tidy(std::abs(fill.quantity));
    row[kPrice] = number(fill.price);
    row[kOrderId] = fill.order_id;
    row[kCommission] = number(fill.commission);
    return row;
}

Row summary_row(const std::string& account, const SymbolLine& line, bool total) {
    Row row;
    row[kRecord] = std::string(total ? "total" : "symbol");
    row[kAccount] = account;
    if (!total) {
        row[kSymbol] = line.symbol;
        row[kHeldBefore] = tidy(line.held_before);
        row[kCostBefore] = number(line.cost_before);
        row[kAverageBuy] = number(line.average_buy);
        row[kAverageSell] = number(line.average_sell);
        row[kOpen] = tidy(line.open_after);
    }
    row[kBought] = tidy(line.bought);
    row[kSold] = tidy(line.sold);
    row[kRealized] = line.realized_known() ? number(line.realized) : std::nullopt;
    row[kUnknown] = tidy(line.unknown_quantity);
    if (line.commission_known) row[kCommission] = tidy(line.commission);
    row[kNet] = number(line.net());
    return row;
}

// Each row in turn, made as it is written: a day's rows are never all held at once.
template <class Write>
void each_row(const Report& report, Write write) {
    for (const AccountReport& account : report.accounts) {
        for (const Fill& fill : account.fills) write(fill_row(account.account, fill, report.range.zone));
        for (const SymbolLine& line : account.symbols) write(summary_row(account.account, line, false));
        write(summary_row(account.account, account.total, true));
    }
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
std::string csv_field(const Cell& cell) {
    if (!cell) return {};
    if (const double* v = std::get_if<double>(&*cell)) return fmt::format("{}", *v);
    const std::string& text = std::get<std::string>(*cell);
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// A cell as JSON: null, a number (whole numbers as integers, "100" as the CSV has them, not
// "100.0"), or a string escaped by the JSON library (invalid UTF-8 from a foreign journal is
// replaced, not thrown over).
std::string json_value(const Cell& cell) {
    if (!cell) return "null";
    if (const double* v = std::get_if<double>(&*cell)) {
        if (std::abs(*v) < 1e15 && *v == std::floor(*v)) return fmt::format("{}", static_cast<std::int64_t>(*v));
        return fmt::format("{}", *v);
    }
    return nlohmann::json(std::get<std::string>(*cell)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string report_csv(const Report& report) {
    std::string out = fmt::format("{}\n", fmt::join(kReportColumns, ","));
    each_row(report, [&](const Row& row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += ',';
            out += csv_field(row[i]);
        }
        out += '\n';
    });
    return out;
}

std::string report_json(const Report& report) {
    // An array with one row per line: as easy for line tools as for JSON readers.
    std::string out = "[";
    const char* separator = "\n";
    each_row(report, [&](const Row& row) {
        out += separator;
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += i == 0 ? "{\"" : ",\"";
            out += kReportColumns[i];
            out += "\":";
            out += json_value(row[i]);
        }
        out += '}';
        separator = ",\n";
    });
    return out + "\n]\n";
}

}  // namespace kesmarin::report
