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
    std::optional<double> unrealized;    // quantity × (mark − cost basis)
};

// Nothing without a quote; no P&L without the position's cost basis. Servers differ on the sign
// of a short's `cost`, so the P&L never reads it: the quantity and the basis say it all.
PositionValue value_of(const Position& position, const PriceQuote* quote);

// The Cost column: quantity × cost basis, signed like the market value (below 0 for a short),
// whatever sign the server gives its own cost; that cost, signed so, when there is no basis.
std::optional<double> position_cost(const Position& position);

// The open P&L of all `positions` at the latest quotes: absent unless every position has one.
std::optional<double> open_pl_at_quotes(const std::vector<Position>& positions,
                                        const std::unordered_map<std::string, PriceQuote>& quotes);

}  // namespace kesmarin::tui
