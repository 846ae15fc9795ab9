#include "kesmarin/chart_feed.hpp"

namespace kesmarin {

void ChartFeed::follow(const std::optional<std::string>& symbol, std::int64_t now_ms) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    candles_.clear();
    since_ = symbol ? std::optional(now_ms) : std::nullopt;
}

void ChartFeed::on(const BrokerEvent::TimeAndSale& sale) {
    if (sale.halted || !symbol_ || sale.symbol != *symbol_) return;
    candles_.fold(sale.time, sale.price, static_cast<double>(sale.size));
}

}  // namespace kesmarin
