/*
 * Prices a position from a quote and derives its market value and open P&L. value_of takes the
 * mark from mark_price and the cost from position_cost, and leaves absent each figure it cannot
 * work out. open_pl_at_quotes sums those results, so one position without a P&L leaves the whole
 * sum absent.
 */
#include "trading/position_value.hpp"

#include <cmath>

#include "screen/session_view.hpp"

namespace kesmarin::tui {

std::optional<double> mark_price(const PriceQuote& quote) {
    if (quote.last) return quote.last;
    if (quote.mark) return quote.mark;
    if (quote.bid && quote.ask) return (*quote.bid + *quote.ask) / 2;
    return quote.bid ? quote.bid : quote.ask;
}

std::optional<double> position_cost(const Position& position) {
    if (!position.quantity || !std::isfinite(*position.quantity)) return position.cost;
    const double quantity = *position.quantity;
    const bool basis = position.costBasis && std::isfinite(*position.costBasis);
    // The server's own cost is exact where its basis is rounded to the cent (0.34 on 159 shares);
    // a cost of 0 beside a basis is a cost not yet worked out.
    if (position.cost && std::isfinite(*position.cost) && (*position.cost != 0 || !basis)) {
        // The cost must carry the sign of the quantity, or the P&L of a short comes out wrong:
        // -100 shares with a cost of 2000 give -2000, and at a mark of 18 the P&L is -1800 + 2000
        // = 200.
        return std::copysign(std::abs(*position.cost), quantity);
    }
    if (basis) return quantity * *position.costBasis;
    return std::nullopt;
}

PositionValue value_of(const Position& position, const PriceQuote* quote) {
    PositionValue v;
    if (quote == nullptr || !position.quantity || !std::isfinite(*position.quantity)) return v;
    v.mark = mark_price(*quote);
    if (!v.mark) return v;
    v.market_value = *position.quantity * *v.mark;
    if (const auto cost = position_cost(position)) v.unrealized = *v.market_value - *cost;
    return v;
}

std::optional<double> open_pl_at_quotes(const std::vector<Position>& positions,
                                        const std::unordered_map<std::string, PriceQuote>& quotes) {
    double total = 0;
    for (const Position& p : positions) {
        const auto quote = quotes.find(position_symbol(p));
        const PositionValue v = value_of(p, quote == quotes.end() ? nullptr : &quote->second);
        // A partial sum would pass for the whole. An empty list still gives 0, not absent.
        if (!v.unrealized) return std::nullopt;
        total += *v.unrealized;
    }
    return total;
}

}  // namespace kesmarin::tui
