#pragma once

// The bars of the symbol the chart follows: built from its prints since it was followed (a
// broker without bar history), or taken from the broker's history and its updates.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "kesmarin/broker.hpp"
#include "kesmarin/candles.hpp"

namespace kesmarin {

class ChartFeed {
public:
    // Follows `symbol` from `now_ms` on. The bars of the symbol left are dropped, unless they are
    // the broker's: those are kept while their subscription stands (the broker sends a symbol's
    // day once), and coming back finds them whole and current.
    void follow(const std::optional<std::string>& symbol, std::int64_t now_ms);
    const std::optional<std::string>& symbol() const { return symbol_; }

    // A print of the followed symbol moves its bars (a halt mark is no trade), until the broker's
    // own bars came: from then on they alone make the chart.
    void on(const BrokerEvent::TimeAndSale& sale);
    // The broker's bars: the day so far, or its newest bar as it moves; of the followed symbol, or
    // of one left whose subscription stands. A newest bar without its day is not put among bars
    // built from prints: each bar has one source of volume.
    void on(const BrokerEvent::Bars& bars);
    // The broker no longer streams `symbol`'s bars (its subscription was cancelled), or streams
    // none any more (a new session): what was kept of them goes.
    void forget(const std::string& symbol) { kept_.erase(symbol); }
    void forget_kept() { kept_.clear(); }

    // The broker's bars stopped coming (refused, or their session ended): prints move the bars again.
    void history_stopped() { from_history_ = false; }

    const CandleSeries& candles() const { return candles_; }
    // When the followed symbol's bars began to be built from its prints; absent once the broker's
    // history gives them.
    std::optional<std::int64_t> since() const { return from_history_ ? std::nullopt : since_; }

private:
    // The bars of a symbol not followed, while kept.
    void keep(const BrokerEvent::Bars& bars);

    std::optional<std::string> symbol_;
    std::optional<std::int64_t> since_;
    bool from_history_ = false;
    CandleSeries candles_;
    // The broker's bars of symbols left while their subscription lingers.
    std::map<std::string, CandleSeries> kept_;
};

}  // namespace kesmarin
