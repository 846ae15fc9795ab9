// TWS's market data as quote events: the ticks of every request of the handle, folded per symbol.

#include <algorithm>
#include <cmath>

#include "kesmarin/diag.hpp"
#include "kesmarin/parse_integer.hpp"
#include "kesmarin/ibkr/quotes.hpp"
#include "kesmarin/level2.hpp"

namespace kesmarin::ibkr {

namespace {

// TWS's tick types for the prices a quote shows, live and delayed.
enum Tick { kBid = 1, kAsk = 2, kLast = 4, kClose = 9, kShortable = 46, kDelayedBid = 66, kDelayedAsk = 67, kDelayedLast = 68, kDelayedClose = 75 };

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

// Folds one price into `q`; false when the tick is not one of the quote's prices.
bool fold_price(PriceQuote& q, const tws::TickPrice& t) {
    // The previous session's close: it says nothing of whether the prices are delayed.
    if (t.tick_type == kClose || t.tick_type == kDelayedClose) {
        q.previous_close = t.price;
        return true;
    }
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
        PriceQuote& q = quotes_[price->request_id];
        q.symbol = *symbol;
        if (!fold_price(q, *price)) return std::nullopt;
        return BrokerEvent::PriceUpdate{q};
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
        quotes_[type->request_id].delayed = type->type == 3 || type->type == 4;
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
