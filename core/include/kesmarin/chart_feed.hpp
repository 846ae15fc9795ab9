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

    // A print of the followed symbol moves its bars (a halt mark is no trade), until the broker's
    // own bars came: from then on they alone make the chart.
    void on(const BrokerEvent::TimeAndSale& sale);
    // The broker's bars of the followed symbol: the day so far, or its newest bar as it moves.
    void on(const BrokerEvent::Bars& bars);

    // The broker's bars stopped coming (refused, or their session ended): prints move the bars again.
    void history_stopped() { from_history_ = false; }

    const CandleSeries& candles() const { return candles_; }
    // When the followed symbol's bars began to be built from its prints; absent once the broker's
    // history gives them.
    std::optional<std::int64_t> since() const { return from_history_ ? std::nullopt : since_; }

private:
    std::optional<std::string> symbol_;
    std::optional<std::int64_t> since_;
    bool from_history_ = false;
    CandleSeries candles_;
};

}  // namespace kesmarin
