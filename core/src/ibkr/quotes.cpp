// TWS's market data as quote events: the ticks of every request of the handle, folded per symbol.

#include "kesmarin/diag.hpp"
#include "kesmarin/ibkr/quotes.hpp"

namespace kesmarin::ibkr {

namespace {

// TWS's tick types for the prices a quote shows, live and delayed.
enum Tick { kBid = 1, kAsk = 2, kLast = 4, kDelayedBid = 66, kDelayedAsk = 67, kDelayedLast = 68 };

// TWS's refusals of a market-data request.
constexpr int kTooManyTickers = 101;
constexpr int kNotSubscribed = 354;

// Folds one price into `q`; false when the tick is not one of the quote's prices.
bool fold_price(PriceQuote& q, const tws::TickPrice& t) {
    switch (t.tick_type) {
        case kBid: case kDelayedBid: q.bid = t.price; break;
        case kAsk: case kDelayedAsk: q.ask = t.price; break;
        case kLast: case kDelayedLast: q.last = t.price; break;
        default: return false;
    }
    q.delayed = t.tick_type >= kDelayedBid;
    return true;
}

}  // namespace

std::optional<BrokerEvent> QuoteBook::on(const tws::MarketDataUpdate& update, IbkrHandle& handle) {
    if (const auto* price = std::get_if<tws::TickPrice>(&update)) {
        const auto symbol = handle.quote_symbol(price->request_id);
        if (!symbol) return std::nullopt;
        PriceQuote& q = quotes_[price->request_id];
        q.symbol = *symbol;
        if (!fold_price(q, *price)) return std::nullopt;
        return BrokerEvent::PriceUpdate{q};
    }
    if (const auto* type = std::get_if<tws::MarketDataType>(&update)) {
        quotes_[type->request_id].delayed = type->type == 3 || type->type == 4;
        return std::nullopt;
    }
    if (const auto* error = std::get_if<tws::ErrorMessage>(&update)) {
        const auto symbol = handle.quote_symbol(error->id);
        if (!symbol || (error->code != kTooManyTickers && error->code != kNotSubscribed)) return std::nullopt;
        handle.quote_refused(error->id);
        quotes_.erase(error->id);
        return BrokerEvent::SubscriptionRefused{
            *symbol, fmt::format("No quotes for {}: TWS {}: {}", *symbol, error->code, error->text),
            error->code == kTooManyTickers};
    }
    return std::nullopt;
}

void stream_quotes(tws::Answer<tws::MarketDataUpdate> feed, std::shared_ptr<IbkrHandle> handle,
                   Sender<BrokerEvent> tx, ShutdownFlag shutdown, std::chrono::milliseconds idle_wait) {
    QuoteBook book;
    while (!shutdown->load()) {
        auto r = feed.poll(idle_wait);
        if (r.kind == tws::Received<tws::MarketDataUpdate>::Kind::empty) continue;
        if (!r.is_item()) break;
        if (auto event = book.on(*r.item, *handle); event && !tx.send(std::move(*event))) break;
    }
    diag::always("[ibkr] quote stream thread exited");
}

}  // namespace kesmarin::ibkr
