#pragma once

// The bars of the symbol the chart follows: built from its prints since it was followed (a
// broker without bar history), or taken from the broker's history and its updates.

#include <cstdint>
#include <optional>
#include <string>

#include "kesmarin/broker.hpp"
#include "kesmarin/candles.hpp"

namespace kesmarin {

class ChartFeed {
public:
    // Follows `symbol` from `now_ms` on; the bars of another symbol are dropped.
    void follow(const std::optional<std::string>& symbol, std::int64_t now_ms);
    const std::optional<std::string>& symbol() const { return symbol_; }

    // A print of the followed symbol moves its bars (a halt mark is no trade).
    void on(const BrokerEvent::TimeAndSale& sale);

    const CandleSeries& candles() const { return candles_; }
    // When the followed symbol's bars began to be built from its prints.
    std::optional<std::int64_t> since() const { return since_; }

private:
    std::optional<std::string> symbol_;
    std::optional<std::int64_t> since_;
    CandleSeries candles_;
};

}  // namespace kesmarin
