// TWS's market data as quote events: the ticks of every request of the handle, folded per symbol.

#include <algorithm>
#include <cmath>

#include "kesmarin/diag.hpp"
#include "kesmarin/parse_integer.hpp"
#include "kesmarin/ibkr/quotes.hpp"
#include "kesmarin/level2.hpp"

namespace kesmarin::ibkr {

namespace {

// TWS's tick types for the prices a quote shows and the sizes of its sides, live and delayed.
enum Tick {
    kBidSize = 0, kBid = 1, kAsk = 2, kAskSize = 3, kLast = 4, kClose = 9, kShortable = 46,
    kDelayedBid = 66, kDelayedAsk = 67, kDelayedLast = 68, kDelayedBidSize = 69, kDelayedAskSize = 70, kDelayedClose = 75
};

// TWS's refusals of a market-data request: too many tickers, no subscription, neither live nor
// delayed data allowed (two codes across releases), a live session elsewhere holds the data.
constexpr int kTooManyTickers = 101;
constexpr int kQuoteRefusals[] = {kTooManyTickers, 354, 10168, 10186, 10197};

// "Market depth data has been RESET": TWS empties the book and rebuilds it with the rows that
// follow; the request stays.
constexpr int kDepthReset = 317;

bool refuses_quotes(int code) { return std::ranges::find(kQuoteRefusals, code) != std::end(kQuoteRefusals); }

// A size as whole shares; a size no market has (negative, beyond any float's whole range, not a
// number) counts as none rather than being cast out of range.
std::int64_t whole_shares(double size) {
    constexpr double kMost = 1e15;
    return std::isfinite(size) && size > 0 && size < kMost ? static_cast<std::int64_t>(std::llround(size)) : 0;
}

}  // namespace

// TWS's -1 ("no value now", read as absent) and a size of 0 both say no bid or ask stands.
bool QuoteBook::fold_price(Folded& f, const tws::TickPrice& t) {
    PriceQuote& q = f.quote;
    // The previous session's close: it says nothing of whether the prices are delayed.
    if (t.tick_type == kClose || t.tick_type == kDelayedClose) {
        q.previous_close = t.price;
        return true;
    }
    auto side = [&](SideState& s) {
        s.price = t.price;
        s.none = !t.price || t.size == 0.0;
    };
    switch (t.tick_type) {
        case kBid: case kDelayedBid: side(f.bid); break;
        case kAsk: case kDelayedAsk: side(f.ask); break;
        case kLast: case kDelayedLast: q.last = t.price; break;
        default: return false;
    }
    q.delayed = t.tick_type >= kDelayedBid;
    show_sides(f);
    return true;
}

// A size says whether the side's price stands; false when the tick changes nothing shown.
bool QuoteBook::fold_size(Folded& f, const tws::TickSize& t) {
    SideState* s = t.tick_type == kBidSize || t.tick_type == kDelayedBidSize   ? &f.bid
              : t.tick_type == kAskSize || t.tick_type == kDelayedAskSize ? &f.ask
                                                                          : nullptr;
    if (s == nullptr || !t.size) return false;
    const bool none = *t.size == 0.0 || !s->price;
    if (none == s->none) return false;
    s->none = none;
    show_sides(f);
    return true;
}

void QuoteBook::show_sides(Folded& f) {
    PriceQuote& q = f.quote;
    q.bid = f.bid.none ? std::nullopt : f.bid.price;
    q.ask = f.ask.none ? std::nullopt : f.ask.price;
    q.no_bid = f.bid.none;
    q.no_ask = f.ask.none;
}

std::optional<BrokerEvent> QuoteBook::on_depth(const tws::MarketDepth& d, IbkrHandle& handle) {
    const auto request = handle.level2_request(d.request_id);
    if (!request || request->kind != IbkrHandle::Level2::Book) {
        books_.erase(d.request_id);
        return std::nullopt;
    }
    BrokerEvent::Depth& book = books_[d.request_id];
    book.symbol = request->symbol;
    DepthLevel level{d.price, whole_shares(d.size), {}};
    if (!d.market_maker.empty()) level.participants.emplace_back(d.market_maker, level.size);
    const auto operation = static_cast<DepthOperation>(d.operation);
    if (!apply_depth(d.side == 1 ? book.bids : book.asks, operation, static_cast<std::size_t>(d.position), std::move(level))) {
        diag::debug("[ibkr] market depth {}: row {} does not fit the book", d.request_id, d.position);
        return std::nullopt;
    }
    return book;  // the whole book: the screen never folds changes itself
}

// Bars asked for with dates as epoch seconds; one whose time is not a number is left out.
std::optional<BrokerEvent> QuoteBook::on_bars(int request_id, const std::vector<tws::HistoricalBar>& bars, bool whole,
                                              IbkrHandle& handle) {
    const auto request = handle.level2_request(request_id);
    if (!request || request->kind != IbkrHandle::Level2::Bars) return std::nullopt;
    BrokerEvent::Bars out{request->symbol, {}, whole};
    for (const tws::HistoricalBar& b : bars) {
        const auto seconds = parse_integer<std::int64_t>(b.time);
        if (!seconds) continue;
        out.bars.push_back({*seconds * 1000, b.open, b.high, b.low, b.close, b.volume, b.wap * b.volume});
    }
    return out;
}

std::optional<BrokerEvent> QuoteBook::on_level2_error(const tws::ErrorMessage& error, IbkrHandle& handle) {
    const auto request = handle.level2_request(error.id);
    // 2100–2199 are notices (a farm's state, the exchanges a book covers), not refusals.
    if (!request || (error.code >= 2100 && error.code < 2200)) return std::nullopt;
    if (error.code == kDepthReset && request->kind == IbkrHandle::Level2::Book) {
        BrokerEvent::Depth& book = books_[error.id];
        book.symbol = request->symbol;
        book.bids.clear();
        book.asks.clear();
        return book;
    }
    handle.level2_refused(error.id);
    books_.erase(error.id);
    static constexpr std::string_view kWhat[] = {"book", "prints", "bars"};
    static constexpr Feed kFeed[] = {Feed::Depth, Feed::Prints, Feed::Bars};
    const auto kind = static_cast<std::size_t>(request->kind);
    return BrokerEvent::SubscriptionRefused{
        request->symbol, fmt::format("No {} for {}: TWS {}: {}", kWhat[kind], request->symbol, error.code, error.text),
        false, kFeed[kind]};
}

std::optional<BrokerEvent> QuoteBook::on(const tws::MarketDataUpdate& update, IbkrHandle& handle) {
    if (const auto* depth = std::get_if<tws::MarketDepth>(&update)) return on_depth(*depth, handle);
    if (const auto* trade = std::get_if<tws::TickByTickLast>(&update)) {
        const auto request = handle.level2_request(trade->request_id);
        if (!request || request->kind != IbkrHandle::Level2::Trades) return std::nullopt;
        BrokerEvent::TimeAndSale sale{request->symbol, trade->exchange, trade->time * 1000, trade->price,
                                      whole_shares(trade->size)};
        sale.halted = trade->price == 0 && trade->size == 0;
        return sale;
    }
    if (const auto* day = std::get_if<tws::HistoricalData>(&update)) return on_bars(day->request_id, day->bars, true, handle);
    if (const auto* moved = std::get_if<tws::HistoricalDataUpdate>(&update)) {
        return on_bars(moved->request_id, {moved->bar}, false, handle);
    }
    if (const auto* price = std::get_if<tws::TickPrice>(&update)) {
        const auto symbol = handle.quote_symbol(price->request_id);
        if (!symbol) return std::nullopt;
        Folded& f = quotes_[price->request_id];
        f.quote.symbol = *symbol;
        if (!fold_price(f, *price)) return std::nullopt;
        return BrokerEvent::PriceUpdate{f.quote};
    }
    if (const auto* size = std::get_if<tws::TickSize>(&update)) {
        const auto symbol = handle.quote_symbol(size->request_id);
        if (!symbol) return std::nullopt;
        Folded& f = quotes_[size->request_id];
        f.quote.symbol = *symbol;
        if (!fold_size(f, *size)) return std::nullopt;
        return BrokerEvent::PriceUpdate{f.quote};
    }
    if (const auto* generic = std::get_if<tws::TickGeneric>(&update); generic && generic->tick_type == kShortable) {
        const auto symbol = handle.quote_symbol(generic->request_id);
        if (!symbol) return std::nullopt;
        PriceQuote q;
        q.symbol = *symbol;
        q.shortable = generic->value;
        return BrokerEvent::PriceUpdate{std::move(q)};
    }
    if (const auto* type = std::get_if<tws::MarketDataType>(&update)) {
        quotes_[type->request_id].quote.delayed = type->type == 3 || type->type == 4;
        return std::nullopt;
    }
    if (const auto* error = std::get_if<tws::ErrorMessage>(&update)) {
        if (auto refused = on_level2_error(*error, handle)) return refused;
        const auto symbol = handle.quote_symbol(error->id);
        if (!symbol || !refuses_quotes(error->code)) return std::nullopt;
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
