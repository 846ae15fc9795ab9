#pragma once

// TWS's market data as the broker-neutral quote events.

#include <map>
#include <optional>

#include "kesmarin/broker.hpp"
#include "kesmarin/ibkr/ibkr.hpp"

namespace kesmarin::ibkr {

// The quote of each market-data request so far.
class QuoteBook {
public:
    // The event one market-data message makes: a quote (bid, ask or last changed), a refusal (too
    // many tickers, no market-data subscription), or nothing.
    std::optional<BrokerEvent> on(const tws::MarketDataUpdate& update, IbkrHandle& handle);

private:
    std::optional<BrokerEvent> on_depth(const tws::MarketDepth& depth, IbkrHandle& handle);
    std::optional<BrokerEvent> on_level2_error(const tws::ErrorMessage& error, IbkrHandle& handle);
    std::optional<BrokerEvent> on_bars(int request_id, const std::vector<tws::HistoricalBar>& bars, bool whole,
                                       IbkrHandle& handle);

    // A side's last price, and whether TWS says none stands there now (a -1 price, a size of 0):
    // a size that comes back brings the price back with it.
    struct SideState {
        std::optional<double> price;
        bool none = false;
    };
    struct Folded {
        PriceQuote quote;
        SideState bid, ask;
    };
    std::map<int, Folded> quotes_;

    static bool fold_price(Folded& f, const tws::TickPrice& t);
    static bool fold_size(Folded& f, const tws::TickSize& t);
    static void show_sides(Folded& f);
    // The book of each market-depth request, folded from its changes.
    std::map<int, BrokerEvent::Depth> books_;
};

// The quote stream thread's body: until the feed fails, the receiver is gone or the flag is set.
void stream_quotes(tws::Answer<tws::MarketDataUpdate> feed, std::shared_ptr<IbkrHandle> handle,
                   Sender<BrokerEvent> tx, ShutdownFlag shutdown, std::chrono::milliseconds idle_wait);

}  // namespace kesmarin::ibkr
