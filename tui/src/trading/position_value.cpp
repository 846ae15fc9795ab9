#include "trading/position_value.hpp"

#include <cmath>

#include "screen/session_view.hpp"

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
    if (!cost && position.costBasis) cost = *position.quantity * *position.costBasis;
    if (cost && std::isfinite(*cost)) v.unrealized = *v.market_value - *cost;
    return v;
}

std::optional<double> open_pl_at_quotes(const std::vector<Position>& positions,
                                        const std::unordered_map<std::string, PriceQuote>& quotes) {
    double total = 0;
    for (const Position& p : positions) {
        const auto quote = quotes.find(position_symbol(p));
        const PositionValue v = value_of(p, quote == quotes.end() ? nullptr : &quote->second);
        if (!v.unrealized) return std::nullopt;
        total += *v.unrealized;
    }
    return total;
}

}  // namespace kesmarin::tui
