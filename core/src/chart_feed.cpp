/*
 * Holds the candles of the followed symbol, built from its prints until a whole history of bars
 * arrives and from bars alone after that. Histories of other symbols wait in `kept_` and are
 * swapped in when followed.
 */
#include "kesmarin/chart_feed.hpp"

namespace kesmarin {

void ChartFeed::follow(const std::optional<std::string>& symbol, std::int64_t now_ms) {
    if (symbol == symbol_) return;
    // Candles built from prints are dropped here: they cover just the time the symbol was
    // followed.
    if (symbol_ && from_history_) kept_.insert_or_assign(*symbol_, std::move(candles_));
    symbol_ = symbol;
    candles_.clear();
    from_history_ = false;
    since_ = symbol ? std::optional(now_ms) : std::nullopt;
    if (!symbol) return;
    if (auto kept = kept_.extract(*symbol)) {
        candles_ = std::move(kept.mapped());
        from_history_ = true;
    }
}

void ChartFeed::on(const BrokerEvent::TimeAndSale& sale) {
    if (sale.halted || from_history_ || !symbol_ || sale.symbol != *symbol_) return;
    candles_.fold(sale.time, sale.price, static_cast<double>(sale.size));
}

void ChartFeed::on(const BrokerEvent::Bars& bars) {
    if (!symbol_ || bars.symbol != *symbol_) {
        keep(bars);
        return;
    }
    if (bars.whole) {
        candles_.clear();
        from_history_ = true;
    } else if (!from_history_) {
        // Without a whole history first, a lone bar would mix with candles folded from prints.
        return;
    }
    for (const Candle& bar : bars.bars) candles_.put(bar);
}

void ChartFeed::keep(const BrokerEvent::Bars& bars) {
    auto it = kept_.find(bars.symbol);
    if (bars.whole) {
        it = kept_.insert_or_assign(bars.symbol, CandleSeries{}).first;
    } else if (it == kept_.end()) {
        return;
    }
    for (const Candle& bar : bars.bars) it->second.put(bar);
}

}  // namespace kesmarin
