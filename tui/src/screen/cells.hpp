#pragma once

// How values are shown: prices, signed figures, whole quantities and a quote's prices.

#include <optional>
#include <string>

#include "kesmarin/config.hpp"
#include "kesmarin/types.hpp"
#include "term/text.hpp"

namespace kesmarin::tui {

// Two decimals with thousands separators ("4,209,360.48"), or "--" (also for what is not a number).
std::string fmt(std::optional<double> value);
// `fmt` with its sign, "+" included ("+12.50", "-3.00").
std::string signed_fmt(double value);
// A share quantity: whole ones without decimals ("100", "-100"), others as they are ("2.5").
std::string shares(double quantity);
// Whether the account is a paper one (an account that does not say counts as live).
inline bool is_paper(const Account& a) { return a.paper_money == true; }
// One name per broker on screen: "DXtrade", "IBKR".
std::string_view broker_label(std::string_view broker_name);
std::string_view broker_label(BrokerType type);
// One status vocabulary for both brokers ("FILLED" for DXtrade's "COMPLETED"); the journal keeps
// the broker's own words.
std::string_view status_word(const std::optional<std::string>& status);
// An order type as traders write it: "LMT", "MKT", "STP", "STP LMT".
std::string_view type_word(const std::optional<std::string>& type);
// `fmt`, green when 0 or more, red when negative, dark gray when absent.
term::Span fmt_colored(std::optional<double> value);

// A quantity as the trader sees it: toward zero, saturating, NaN as 0.
long long whole(double quantity);

// "Bid 1.00  Ask 1.01  Last 1.00  " for the prices the quote has ("Bid --" for a side the broker
// emptied), names in `label_style`; the prices dimmed when they are `stale`.
void add_quote_prices(term::Line& line, const PriceQuote& quote, term::Style label_style, bool stale = false);

}  // namespace kesmarin::tui
