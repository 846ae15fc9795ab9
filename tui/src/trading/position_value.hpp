#pragma once

// What a position is worth at the latest quote of its symbol, and what it would make if closed
// there: the figures beside each position.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kesmarin/types.hpp"

namespace kesmarin::tui {

// The price a position is marked at: the last trade, else the broker's mark, else the middle of
// bid and ask, else whichever of them there is.
std::optional<double> mark_price(const PriceQuote& quote);

struct PositionValue {
    std::optional<double> mark;
    std::optional<double> market_value;  // signed: below 0 for a short position
    std::optional<double> unrealized;    // market value − cost
};

// Nothing without a quote; no P&L without the position's cost.
PositionValue value_of(const Position& position, const PriceQuote* quote);

// The Cost column: the server's cost of the position, signed like the market value (below 0 for a
// short) whatever sign the server gives it; quantity × cost basis where it gives no cost.
std::optional<double> position_cost(const Position& position);

// The open P&L of all `positions` at the latest quotes: absent unless every position has one.
std::optional<double> open_pl_at_quotes(const std::vector<Position>& positions,
                                        const std::unordered_map<std::string, PriceQuote>& quotes);

}  // namespace kesmarin::tui
