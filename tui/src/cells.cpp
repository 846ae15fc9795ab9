/*
 * Turns numbers into the text and styled spans shown on screen, with a fixed result for absent or
 * unusual values.
 */
#include "cells.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "styles.hpp"

namespace kesmarin::tui {

// A name before :: is looked up among namespaces and types only, so fmt::format still finds the
// library beside this function.
std::string fmt(std::optional<double> value) { return value ? fmt::format("{:.2f}", *value) : "--"; }

term::Span fmt_colored(std::optional<double> value) {
    if (!value) return {"--", styles::dim};
    return {fmt(value), styles::sign(*value)};
}

long long whole(double quantity) {
    if (std::isnan(quantity)) return 0;
    const double t = std::trunc(quantity);
    // As a double the bound is 2^63, one past the largest long long; casting it would be
    // undefined, so infinity and huge values stop here.
    if (t >= 9.2233720368547758e18) return std::numeric_limits<long long>::max();
    if (t <= -9.2233720368547758e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(t);
}

void add_quote_prices(term::Line& line, const PriceQuote& quote, term::Style label_style, bool stale) {
    const std::pair<const char*, std::pair<std::optional<double>, term::Style>> prices[] = {
        {"Bid ", {quote.bid, styles::positive.with_bold()}},
        {"Ask ", {quote.ask, styles::negative.with_bold()}},
        {"Last ", {quote.last, styles::value}},
    };
    for (const auto& [name, price] : prices) {
        // An absent price takes no room, so later ones move left.
        if (!price.first) continue;
        line.add(name, label_style).add(fmt::format("{:.2f}", *price.first), stale ? styles::dim : price.second).add("  ");
    }
}

}  // namespace kesmarin::tui
