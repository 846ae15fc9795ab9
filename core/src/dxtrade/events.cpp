// DxTradeMessage values into broker-neutral events.

#include "kesmarin/diag.hpp"
#include "wire.hpp"

namespace kesmarin::dxtrade {

// Turns one decoded push message into broker-neutral events by visiting its variant with one
// overload per message kind. A message can give one event, several (one per quote, order book or
// trade), or none, as with unhandled kinds; events keep the order of the message's entries.
// Conversion consumes the message: strings and lists are moved out, which is why the entry points
// are callable only on rvalues, and the message must not be read afterwards.
Account DxTradeAccount::into_normalized() && {
    Account a;
    a.id = std::move(id);
    a.account_code = std::move(accountCode);
    a.paper_money = paperMoney;
    a.cash_type = std::move(cashType);
    a.trade_asset_types = std::move(tradeAssetTypes);
    a.currency = std::move(currency);
    return a;
}

namespace {

using E = BrokerEvent;
using Events = std::vector<BrokerEvent>;

// Keeps the order of the levels and moves the exchange codes out of the input. A level of 300
// shared by two exchanges becomes one DepthLevel with two participants.
std::vector<DepthLevel> depth_levels(std::vector<LadderLevelWire>& levels) {
    std::vector<DepthLevel> out;
    out.reserve(levels.size());
    for (LadderLevelWire& l : levels) {
        DepthLevel d{l.price, l.size, {}};
        for (LadderExchangeWire& x : l.marketMakerTOs) d.participants.emplace_back(std::move(x.exchangeCode), x.size);
        out.push_back(std::move(d));
    }
    return out;
}

// Shared by quotes, trades and summaries, which all become one PriceUpdate per entry, so a
// consumer cannot tell from the event kind which message it came from.
void price_updates(std::vector<PriceQuote>& quotes, Events& out) {
    out.reserve(out.size() + quotes.size());
    for (PriceQuote& q : quotes) out.emplace_back(E::PriceUpdate{std::move(q)});
}

// There is no catch-all overload, so a new message kind needs its own operator() here or
// std::visit will not compile. The vector belongs to the caller and must outlive the visitor.
struct ToEvents {
    Events& out;

    void operator()(DxTradeMessage::Accounts& m) {
        std::vector<Account> accounts;
        for (DxTradeAccount& a : m.accounts) accounts.push_back(std::move(a).into_normalized());
        std::optional<Account> current;
        // Stays empty when the message names no current account; none is picked from the list.
        if (m.current) current = std::move(*m.current).into_normalized();
        out.emplace_back(E::Accounts{std::move(accounts), std::move(current)});
    }
    void operator()(DxTradeMessage::AccountSwitched& m) { out.emplace_back(E::AccountSwitched{std::move(m.account_id)}); }
    void operator()(DxTradeMessage::Metrics& m) { out.emplace_back(E::Metrics{m.metrics, std::move(m.account_id)}); }
    void operator()(DxTradeMessage::Orders& m) { out.emplace_back(E::Orders{std::move(m.account_id), std::move(m.orders)}); }
    void operator()(DxTradeMessage::Positions& m) {
        out.emplace_back(E::Positions{std::move(m.account_id), std::move(m.positions)});
    }
    void operator()(DxTradeMessage::Instruments& m) { out.emplace_back(E::Instruments{std::move(m.instruments)}); }
    void operator()(DxTradeMessage::Quotes& m) { price_updates(m.quotes, out); }
    void operator()(DxTradeMessage::Trades& m) { price_updates(m.quotes, out); }
    void operator()(DxTradeMessage::Summaries& m) { price_updates(m.quotes, out); }
    void operator()(DxTradeMessage::ShortLocateDestinations& m) {
        out.emplace_back(E::ShortLocateDestinations{std::move(m.destinations)});
    }
    void operator()(DxTradeMessage::ShortLocateUpdate& m) { out.emplace_back(E::ShortLocateUpdate{std::move(m.request)}); }
    void operator()(DxTradeMessage::ShortLocateOrders& m) {
        // Split into single updates, so consumers handle a list just like one pushed request. An
        // empty list gives no event.
        for (ShortLocateRequest& r : m.requests) out.emplace_back(E::ShortLocateUpdate{std::move(r)});
    }
    void operator()(DxTradeMessage::DefaultRoutes& m) { out.emplace_back(E::DefaultRoutes{std::move(m.routes)}); }
    void operator()(DxTradeMessage::UserSettings& m) { out.emplace_back(E::UserSettings{std::move(m.settings)}); }
    void operator()(DxTradeMessage::Ladder& m) {
        for (LadderBookWire& book : m.books) {
            const auto& sym = book.orderBookSymbol;
            // Books without a symbol or with another filter are dropped. Of three books, two
            // marked ORDER but one of those lacking a symbol, a single Depth event comes out.
            if (!sym.symbol || sym.modelFilter != "ORDER") continue;
            out.emplace_back(E::Depth{*sym.symbol, depth_levels(book.bids), depth_levels(book.asks)});
        }
    }
    void operator()(DxTradeMessage::TimeAndSales& m) {
        for (TimeAndSaleSymbolWire& s : m.symbols) {
            for (TimeAndSaleEntryWire& e : s.list) {
                // The symbol is copied, not moved, because each entry of the list needs it. A
                // missing exchange code becomes an empty string.
                out.emplace_back(E::TimeAndSale{s.symbol, std::move(e.exchangeCode).value_or(""), e.time, e.price, e.size});
            }
        }
    }
    void operator()(DxTradeMessage::OrderRejection& m) {
        out.emplace_back(E::OrderRejection{std::move(m.code), std::move(m.symbol), std::move(m.reason)});
    }
    void operator()(DxTradeMessage::Unhandled& m) {
        // Checked first so that the body is not serialised for nothing. The replace handler keeps
        // dump() from throwing on invalid UTF-8, so a log line cannot break the stream.
        if (diag::debug_enabled()) {
            diag::write_line(fmt::format("[ws] Unhandled message type={} body={}", m.type,
                                         diag::cut(m.body.dump(-1, ' ', false, Json::error_handler_t::replace), 200)));
        }
    }
};

}  // namespace

std::vector<BrokerEvent> DxTradeMessage::into_broker_events() && {
    Events out;
    std::visit(ToEvents{out}, value);
    return out;
}

}  // namespace kesmarin::dxtrade
