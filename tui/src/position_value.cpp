/*
 * Values a position at its quote: value_of takes the price from mark_price and leaves absent what
 * it cannot work out.
 */
#include "position_value.hpp"

#include <cmath>

namespace kesmarin::tui {

std::optional<double> mark_price(const PriceQuote& quote) {
    if (quote.last) return quote.last;
    if (quote.bid && quote.ask) return (*quote.bid + *quote.ask) / 2;
    return quote.bid ? quote.bid : quote.ask;
}

PositionValue value_of(const Position& position, const PriceQuote* quote) {
    PositionValue v;
    if (quote == nullptr || !position.quantity || !std::isfinite(*position.quantity)) return v;
    v.mark = mark_price(*quote);
    if (!v.mark) return v;
    v.market_value = *position.quantity * *v.mark;
    std::optional<double> cost = position.cost;
    // A given total cost wins over this product. 100 at a costBasis of 5.00, marked at 5.50, gives
    // 550 - 500 = 50 unrealized.
    if (!cost && position.costBasis) cost = *position.quantity * *position.costBasis;
    if (cost && std::isfinite(*cost)) v.unrealized = *v.market_value - *cost;
    return v;
}

}  // namespace kesmarin::tui
