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

PositionValue value_of(const Position& position, const PriceQuote* quote) {
    PositionValue v;
    if (quote == nullptr || !position.quantity || !std::isfinite(*position.quantity)) return v;
    v.mark = mark_price(*quote);
    if (!v.mark) return v;
    v.market_value = *position.quantity * *v.mark;
    if (position.costBasis && std::isfinite(*position.costBasis)) {
        v.unrealized = *position.quantity * (*v.mark - *position.costBasis);
    }
    return v;
}

std::optional<double> position_cost(const Position& position) {
    if (!position.quantity || !std::isfinite(*position.quantity)) return position.cost;
    const double quantity = *position.quantity;
    if (position.costBasis && std::isfinite(*position.costBasis)) return quantity * *position.costBasis;
    if (!position.cost || !std::isfinite(*position.cost)) return std::nullopt;
    return std::copysign(std::abs(*position.cost), quantity);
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
