#pragma once

// How values are shown: prices, signed figures, whole quantities and a quote's prices.

#include <optional>
#include <string>

#include "kesmarin/types.hpp"
#include "term/text.hpp"

namespace kesmarin::tui {

// "{:.2}" of the value, or "--".
std::string fmt(std::optional<double> value);
// `fmt`, green when 0 or more, red when negative, dark gray when absent.
term::Span fmt_colored(std::optional<double> value);

// A quantity as the trader sees it: toward zero, saturating, NaN as 0.
long long whole(double quantity);

// "Bid 1.00  Ask 1.01  Last 1.00  " for the prices the quote has, names in `label_style`; the
// prices dimmed when they are `stale`.
void add_quote_prices(term::Line& line, const PriceQuote& quote, term::Style label_style, bool stale = false);

}  // namespace kesmarin::tui
