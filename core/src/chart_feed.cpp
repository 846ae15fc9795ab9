/*
 * Fills the candles of the one followed symbol, from live trades until a whole history arrives and
 * from the broker's bars alone after that.
 */
#include "kesmarin/chart_feed.hpp"

namespace kesmarin {

void ChartFeed::follow(const std::optional<std::string>& symbol, std::int64_t now_ms) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    candles_.clear();
    from_history_ = false;
    since_ = symbol ? std::optional(now_ms) : std::nullopt;
}

void ChartFeed::on(const BrokerEvent::TimeAndSale& sale) {
    if (sale.halted || from_history_ || !symbol_ || sale.symbol != *symbol_) return;
    candles_.fold(sale.time, sale.price, static_cast<double>(sale.size));
}

void ChartFeed::on(const BrokerEvent::Bars& bars) {
    if (!symbol_ || bars.symbol != *symbol_) return;
    if (bars.whole) {
        candles_.clear();
        // From here trades are ignored until another symbol is followed; folding them too would
        // count their volume twice.
        from_history_ = true;
    }
    for (const Candle& bar : bars.bars) candles_.put(bar);
}

}  // namespace kesmarin
