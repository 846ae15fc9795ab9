/*
 * Turns prices, quantities, broker names and order words into the text and colours the panels
 * show. `fmt` is the base for money: the signed and coloured forms and the quote line build on it,
 * so its rounding and its "--" are the same in all of them. `shares` relies on `whole` to get from
 * a double to an integer without overflow.
 */
#include "screen/cells.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "screen/styles.hpp"

namespace kesmarin::tui {

std::string fmt(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return "--";
    std::string digits = fmt::format("{:.2f}", std::abs(*value));
    const std::size_t point = digits.find('.');
    // Works from the point leftwards, so an insertion does not shift the places still to come:
    // "4209360.48" has its point at 7 and gets commas at 4 and then 1.
    for (std::size_t at = point; at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    // The sign is added last, so it is not counted as a digit in the grouping. A value that rounds
    // to zero loses it: -0.001 shows as "0.00".
    return (*value < 0 && digits.find_first_not_of("0.,") != std::string::npos ? "-" : "") + digits;
}

std::string signed_fmt(double value) {
    const std::string text = fmt(value);
    return value >= 0 && std::isfinite(value) ? "+" + text : text;
}

std::string shares(double quantity) {
    if (!std::isfinite(quantity)) return "--";
    // Whole values of 1e15 and more take the general format below.
    if (std::trunc(quantity) == quantity && std::abs(quantity) < 1e15) return fmt::format("{}", whole(quantity));
    return fmt::format("{}", quantity);
}

std::string_view broker_label(std::string_view broker_name) {
    if (broker_name == "ibkr") return "IBKR";
    if (broker_name == "dxtrade") return "DXtrade";
    return broker_name;
}

std::string_view broker_label(BrokerType type) { return type == BrokerType::Ibkr ? "IBKR" : "DXtrade"; }

std::string_view status_word(const std::optional<std::string>& status) {
    if (!status) return "?";
    if (*status == "COMPLETED") return "FILLED";
    if (*status == "CANCELED") return "CANCELLED";
    // A view of the caller's string, which must outlive it; `type_word` and `broker_label` pass
    // unknown words through in the same way.
    return *status;
}

std::string_view type_word(const std::optional<std::string>& type) {
    if (!type) return "?";
    static const std::pair<std::string_view, std::string_view> words[] = {
        {"LIMIT", "LMT"}, {"MARKET", "MKT"}, {"STOP", "STP"}, {"STOP_MARKET", "STP"}, {"STOP_LIMIT", "STP LMT"}};
    for (const auto& [name, word] : words) {
        if (*type == name) return word;
    }
    return *type;
}

term::Span fmt_colored(std::optional<double> value) {
    if (!value) return {"--", styles::dim};
    return {fmt(value), styles::sign(*value)};
}

long long whole(double quantity) {
    if (std::isnan(quantity)) return 0;
    const double t = std::trunc(quantity);
    // The bound is 2^63, one more than the largest long long, which no double holds exactly.
    // Casting a value outside the range would be undefined, so both ends are caught first.
    if (t >= 9.2233720368547758e18) return std::numeric_limits<long long>::max();
    if (t <= -9.2233720368547758e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(t);
}

void add_quote_prices(term::Line& line, const PriceQuote& quote, term::Style label_style, bool stale) {
    struct Shown {
        const char* name;
        std::optional<double> price;
        term::Style style;
        bool emptied;  // the broker says none stands now: "--" rather than nothing
    };
    const Shown prices[] = {
        {"Bid ", quote.bid, styles::positive.with_bold(), quote.no_bid},
        {"Ask ", quote.ask, styles::negative.with_bold(), quote.no_ask},
        {"Last ", quote.last, styles::value, false},
    };
    for (const Shown& p : prices) {
        if (!p.price && !p.emptied) continue;
        line.add(p.name, label_style).add(fmt(p.price), stale || !p.price ? styles::dim : p.style).add("  ");
    }
}

}  // namespace kesmarin::tui
