// Atmosphere frames into envelopes, envelopes into broker events.

#include <cstdlib>

#include "kesmarin/diag.hpp"
#include "wire.hpp"

namespace kesmarin::dxtrade {

using diag::dbg;

// Text for an id that may arrive as a JSON string or a number. A value string_or_number cannot
// read becomes an empty string, which the readers below treat as no account.
std::string value_to_string(JsonElement value) { return string_or_number(&value).value_or(""); }

// Moves the strings out, so the wire account is spent afterwards. The && makes callers say so with
// std::move.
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

// ---- conversions ----

void normalise(Order& o, const std::string& account) {
    // Each step fills a field only when the order left it out, so whatever the order itself says
    // wins. An envelope without an account leaves the order's account unset rather than set to an
    // empty text.
    if (!o.account && !account.empty()) o.account = account;
    if (!o.instrument) o.instrument = o.instruments;
    // The sign of the quantity stands in for a missing side: -200 gives SELL, 200 gives BUY, and 0
    // counts as BUY. With neither side nor quantity the side stays unset.
    if (!o.side && o.quantity) o.side = *o.quantity < 0 ? "SELL" : "BUY";
    if (!o.tif) o.tif = o.timeInForce;
    if (!o.issueTime && o.createdTime) o.issueTime = epoch_ms_to_iso(*o.createdTime);
    // The last fill is preferred to the last modification. An order with neither time keeps no
    // transaction time.
    if (!o.transactionTime) {
        if (o.lastFillTime) {
            o.transactionTime = epoch_ms_to_iso(*o.lastFillTime);
        } else if (o.modifiedTime) {
            o.transactionTime = epoch_ms_to_iso(*o.modifiedTime);
        }
    }
}

// Moves each symbol out of `wires`, so the list is spent afterwards. A trade without a symbol is
// dropped, as no instrument could be named for it, so the result may be shorter than the input.
std::vector<PriceQuote> quotes_from(std::vector<TradeWire>& wires) {
    std::vector<PriceQuote> out;
    out.reserve(wires.size());
    for (TradeWire& w : wires) {
        if (!w.symbol) continue;
        // The initialiser is positional and depends on the order of PriceQuote's members: a member
        // added or moved ahead of these would shift the values.
        out.push_back({std::nullopt, std::nullopt, w.last, w.time, w.volume, std::move(*w.symbol)});
    }
    return out;
}

// ---- time texts ----

std::string now_iso(const Clock& clock) {
    // The time comes from the clock passed in, not from the system directly, so the caller decides
    // what "now" is. It is cut to milliseconds before formatting.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch());
    return epoch_ms_to_iso(ms.count());
}

// Whole seconds by truncating division; a negative sub-second rest cannot be represented.
std::string split_ms_to_iso(std::int64_t ms) {
    // 1999 loses its 999 and is formatted as 1000. -500 leaves a rest of -500 and gives an empty
    // text, while -2000 leaves no rest and is formatted as it is.
    if (ms % 1000 < 0) return {};
    return epoch_ms_to_iso(ms / 1000 * 1000);
}

// Matching is exact, case included. This wording belongs to SHORT_LOCATE_ORDER bodies; the update
// messages have their own in update_status, so a new word has to be added to the one whose message
// carries it.
ShortLocateStatus order_state(std::string_view state) {
    if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
    if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED") return ShortLocateStatus::Accepted;
    if (state == "REJECTED") return ShortLocateStatus::Failed;
    // The trader's own no to an offer: the platform's browser client words it either way.
    if (state == "LOCATE_OFFER_DECLINED" || state == "DECLINED") return ShortLocateStatus::Declined;
    if (state == "EXPIRED") return ShortLocateStatus::Expired;
    return ShortLocateStatus::Pending;  // "PRICE_INQUIRED" and anything unknown
}

// A locate order as the program's own request. In this wire form a zero or negative number means
// "not given", unlike the update body, whose fields are optional; hence the `> 0` tests here.
ShortLocateRequest request_from(const ShortLocateOrderWire& w, const Clock& clock) {
    ShortLocateRequest r;
    r.id = fmt::format("{}", w.orderId);
    r.symbol = w.symbol;
    r.destination = w.provider;
    r.created_at = w.createdTime > 0 ? epoch_ms_to_iso(w.createdTime) : now_iso(clock);
    // The offered quantity alone decides whether there is a quote: an order with a price but no
    // quantity offered gets none. `expiresIn` is handled as a point in time in epoch milliseconds,
    // not as a duration, and without one the expiry text is empty.
    if (w.offerQuantity > 0) {
        r.quote = ShortLocateQuote{w.expiresIn > 0 ? epoch_ms_to_iso(w.expiresIn) : std::string(), w.offerQuantity,
                                   w.offerPrice, w.totalPrice};
    }
    r.quantity = w.requestedQuantity;
    r.status = order_state(w.state);
    r.reason = w.rejectReason.value_or("");
    return r;
}

// A missing status counts as Pending, the same as an unknown one, so an update never ends a
// request on a word the table does not hold.
ShortLocateStatus update_status(const std::optional<std::string>& status) {
    if (!status) return ShortLocateStatus::Pending;
    // Several words lead to one status. A plain "REJECTED" is a failure, while "REJECTED_BY_USER"
    // is the trader's own refusal and so Declined; the comparison takes the whole text, so the two
    // cannot be confused.
    static const std::pair<std::string_view, ShortLocateStatus> table[] = {
        {"QUOTED", ShortLocateStatus::Quoted},       {"OFFER", ShortLocateStatus::Quoted},
        {"AVAILABLE", ShortLocateStatus::Quoted},    {"ACCEPTED", ShortLocateStatus::Accepted},
        {"FILLED", ShortLocateStatus::Accepted},     {"CONFIRMED", ShortLocateStatus::Accepted},
        {"DECLINED", ShortLocateStatus::Declined},   {"REJECTED_BY_USER", ShortLocateStatus::Declined},
        {"EXPIRED", ShortLocateStatus::Expired},     {"TIMEOUT", ShortLocateStatus::Expired},
        {"FAILED", ShortLocateStatus::Failed},       {"REJECTED", ShortLocateStatus::Failed},
        {"ERROR", ShortLocateStatus::Failed},
    };
    for (const auto& [text, s] : table) {
        if (*status == text) return s;
    }
    return ShortLocateStatus::Pending;  // "PENDING", "SUBMITTED", "PROCESSING" and anything unknown
}

// An update as a request; nothing when it carries no id at all, since it could not be matched to
// any request. read_short_locate_update then reports the message as unhandled.
std::optional<ShortLocateRequest> request_from(const ShortLocateUpdateBody& b, const Clock& clock) {
    // `id` is preferred and `requestId` used only in its absence. Both are members of `b`, so the
    // reference stays good for the whole function.
    const auto& id = b.id ? b.id : b.requestId;
    if (!id) return std::nullopt;
    ShortLocateRequest r;
    r.id = *id;
    r.symbol = b.symbol.value_or("");
    r.destination = b.destination.value_or("");
    // A given time is cut to whole seconds here, while the fallback keeps the clock's
    // milliseconds.
    r.created_at = b.createdTime ? split_ms_to_iso(*b.createdTime) : now_iso(clock);
    r.quantity = b.requestedQuantity ? *b.requestedQuantity : b.quantity.value_or(0);
    // Any one of these three fields is enough to make a quote. A total cost or an expiry alone is
    // not, because it says neither how many shares are offered nor at what rate.
    if (b.availableQuantity || b.rate || b.ratePerShare) {
        ShortLocateQuote q;
        q.rate_per_share = b.ratePerShare ? *b.ratePerShare : b.rate.value_or(0.0);
        // Needs `r.quantity`, so the quantity must be set before this block. An update for 500
        // shares with a rate of 0.02 and nothing more is read as 500 available, at a total cost of
        // 500 * 0.02 = 10.
        q.available_quantity = b.availableQuantity.value_or(r.quantity);
        q.total_cost = b.totalCost ? *b.totalCost : static_cast<double>(q.available_quantity) * q.rate_per_share;
        // A text expiry is passed on as it came; only the numeric form is converted. With neither,
        // the quote keeps its default expiry.
        if (b.expiresAt) {
            q.expires_at = *b.expiresAt;
        } else if (b.expirationTime) {
            q.expires_at = split_ms_to_iso(*b.expirationTime);
        }
        r.quote = std::move(q);
    }
    r.status = update_status(b.status);
    // The status must be set first: the message counts as a reason only for a failure, and is
    // dropped for every other status.
    if (r.status == ShortLocateStatus::Failed) r.reason = b.message.value_or("");
    return r;
}

// Nothing both when the key is missing and when its value is not a string, so callers need not
// tell the two apart. The view points into the parsed document and must be copied before the same
// parser is used again.
std::optional<std::string_view> string_at(JsonElement obj, std::string_view key) {
    JsonElement v;
    if (obj.get_object().at_key(key).get(v) != simdjson::SUCCESS || !v.is_string()) return std::nullopt;
    return std::string_view(v.get_string());
}

// Looks through a MESSAGE body for the first trade log entry that says an order was rejected and
// why. Entries of another shape are passed over, so one odd element does not hide a rejection
// after it.
std::optional<BrokerEvent::OrderRejection> rejection_from(JsonElement body) {
    if (!body.is_array()) return std::nullopt;
    for (JsonElement item : body.get_array()) {
        // An empty optional compares unequal to any text, so an element without the key is skipped
        // by the same test as one with another category. The order status below relies on this
        // too.
        if (!item.is_object() || string_at(item, "messageCategory") != "TRADE_LOG") continue;
        JsonElement params;
        if (item.get_object().at_key("parametersTO").get(params) != simdjson::SUCCESS || !params.is_object()) continue;
        if (string_at(params, "orderStatus") != "REJECTED") continue;
        const auto reason = string_at(params, "rejectReason");
        // A rejection without a reason is not reported as one; if no other entry qualifies, the
        // whole message ends up as unhandled.
        if (!reason || reason->empty()) continue;
        auto code = string_at(params, "orderKey");
        // The order key is preferred, then the order code. With neither, the rejection still goes
        // out with an empty code, since the reason is what matters to the trader.
        if (!code) code = string_at(params, "orderCode");
        return BrokerEvent::OrderRejection{std::string(code.value_or("")),
                                              std::string(string_at(params, "symbol").value_or("")),
                                              std::string(*reason)};
    }
    return std::nullopt;
}

// The value standing in for an absent body.
JsonElement null_element() {
    // Never destroyed: the detached push thread may still decode while the process exits.
    static const auto* doc = new JsonDocument(*JsonDocument::parse("null"));
    return doc->root();
}

// ---- one row of the message table ----

using E = BrokerEvent;
using Events = std::vector<BrokerEvent>;

// The event is moved in with push_back because a braced list would copy it: the elements of an
// initializer_list are const. That matters for events holding whole lists of orders or
// instruments.
Events one(BrokerEvent event) {
    Events out;
    out.push_back(std::move(event));
    return out;
}

// The fields a QUOTE element gives, as bits of the ones seen.
enum QuoteKey : unsigned { Symbol = 1, Bid = 2, Ask = 4, Mark = 8, Date = 16 };

// The key's field, told apart by its length first; 0 for a key the quote does not read.
QuoteKey quote_key(std::string_view key) {
    using json::same_text;
    // At most two text comparisons are made per key, and none for a length not listed. A new field
    // needs a case for its length here, a free bit of its own in QuoteKey and a case in
    // read_quote_into.
    switch (key.size()) {
        case 3: return same_text(key, "bid") ? Bid : same_text(key, "ask") ? Ask : QuoteKey{};
        case 4: return same_text(key, "date") ? Date : QuoteKey{};
        case 6: return same_text(key, "symbol") ? Symbol : QuoteKey{};
        case 9: return same_text(key, "markPrice") ? Mark : QuoteKey{};
        default: return QuoteKey{};
    }
}

// One QUOTE element into `quote`, by the record rules (unknown keys pass, null leaves a field
// unset, a key twice or a value of the wrong type fails); false without a symbol. Read by hand
// rather than through a field table: the busiest message, and the table's search, calls and
// copies were most of its cost.
bool read_quote_into(JsonElement item, PriceQuote& quote) {
    if (!item.is_object()) json::invalid_type(item, "struct QuoteWire");
    // One bit per field met: symbol then bid makes 1, then 3, and a second bid finds 3 & 2 set and
    // fails. Keys that are not read never reach the mask, so they may repeat.
    unsigned seen = 0;
    // Kept apart from `seen`, because a null symbol sets its bit without naming the quote.
    bool named = false;
    for (auto [key, value] : item.get_object()) {
        const QuoteKey k = quote_key(key);
        if (k == 0) continue;
        if ((seen & k) != 0) json::fail_read(fmt::format("duplicate field `{}`", key));
        // Marked before the null test, so a field given once as null and once with a value is
        // still a duplicate.
        seen |= k;
        if (value.is_null()) continue;
        switch (k) {
            case Symbol:
                quote.symbol = json::text(value);
                named = true;
                break;
            case Bid: quote.bid = json::real(value); break;
            case Ask: quote.ask = json::real(value); break;
            case Mark: quote.mark = json::real(value); break;
            case Date: quote.time = json::integer(value); break;
        }
    }
    return named;
}

// A QUOTE body: each element read in the place of its event; one that fails fails the body.
Events quote_events(JsonElement body) {
    if (!body.is_array()) json::invalid_type(body, "a sequence");
    const auto array = body.get_array();
    Events out;
    out.reserve(array.size());
    for (JsonElement item : array) {
        // The event is added first and filled in place, which saves moving a quote; one that turns
        // out to have no symbol is taken off again. `event` must not be used after that pop_back.
        auto& event = out.emplace_back(E::PriceUpdate{});
        if (!read_quote_into(item, std::get<E::PriceUpdate>(event.value).quote)) out.pop_back();
    }
    return out;
}

Events price_updates(std::vector<PriceQuote> quotes) {
    Events out;
    out.reserve(quotes.size());
    for (PriceQuote& q : quotes) out.emplace_back(E::PriceUpdate{std::move(q)});
    return out;
}

// Keeps the levels in the order they were sent and does no sorting. The exchange codes are moved
// out, so `levels` is spent afterwards.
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

// Turns one envelope into events: decode picks a reader by the envelope's type, most readers parse
// the body through with_body, and a body that cannot be used ends in unhandled. It holds
// references to the envelope and the clock, so it must not outlive either; into_events uses it as
// a temporary.
class Decoder {
public:
    // An absent body becomes a JSON null, so the readers need no test of their own for it: a null
    // fails to parse or matches nothing, like any other unusable body.
    Decoder(const WsEnvelope& e, const Clock& clock)
        : env_(e), clock_(clock), body_(e.body.value_or(null_element())),
          account_(e.accountId ? value_to_string(*e.accountId) : std::string()) {}

    Events decode() const;

private:
    Events read_accounts() const;
    Events read_account_switched() const;
    Events read_account_metrics() const;
    Events read_orders() const;
    Events read_positions() const;
    Events read_quote() const;
    Events read_trade() const;
    Events read_summary() const;
    Events read_short_locate_destinations() const;
    Events read_short_locate_order() const;
    Events read_short_locate_update() const;
    Events read_instruments() const;
    Events read_cmeg_default_brokerage_routing() const;
    Events read_user_settings() const;
    Events read_ladder() const;
    Events read_time_and_sale() const;
    Events read_message() const;

    // A message this program does not read, or could not: said with KESMARIN_DEBUG, no events.
    Events unhandled() const {
        // Tested before the text is built, so an ordinary run does not pay for writing out the
        // body of every message it ignores.
        if (diag::debug_enabled()) {
            diag::write_line(fmt::format("[ws] Unhandled message type={} body={}", env_.type,
                                         diag::cut(simdjson::minify(body_), 200)));
        }
        return {};
    }

    // Reads the body with `read`; a failure prints `what`'s line and gives Unhandled.
    template <class Read, class Make>
    Events with_body(std::string_view what, Read read, Make make) const {
        // Only `read` runs inside json::catching. An exception from `make` is not turned into
        // unhandled here but leaves the decoder, and read_atmosphere_frame then drops that part of
        // the frame.
        auto value = json::catching([&] { return read(body_); });
        if (!value) {
            diag::debug("[ws] Failed to parse {}: {}", what, value.error().message());
            return unhandled();
        }
        return make(std::move(*value));
    }

    // Called before parsing, so the body is on record even when reading it then fails.
    void raw_body_line(std::string_view type) const {
        if (diag::debug_enabled()) diag::write_line(fmt::format("[ws] {} raw body: {}", type, simdjson::minify(body_)));
    }

    const WsEnvelope& env_;
    const Clock& clock_;
    // Points into the document of the thread's parser, or into the lasting null, and owns nothing.
    // It is good only until that thread parses the next part.
    JsonElement body_;
    // The envelope's account, for events whose body does not name one; empty when the envelope has
    // none.
    std::string account_;
};

Events Decoder::decode() const {
    // Each message type and its reader.
    using Read = Events (Decoder::*)() const;
    // Types must match in full. The four update-like SHORT_LOCATE types share one reader because
    // their bodies have one shape, whereas SHORT_LOCATE_ORDER is a list with its own fields. A new
    // message needs a row here and a reader without parameters.
    static constexpr std::pair<std::string_view, Read> kReaders[] = {
        {"ACCOUNTS", &Decoder::read_accounts},
        {"ACCOUNT_SWITCHED", &Decoder::read_account_switched},
        {"ACCOUNT_METRICS", &Decoder::read_account_metrics},
        {"ORDERS", &Decoder::read_orders},
        {"POSITIONS", &Decoder::read_positions},
        {"QUOTE", &Decoder::read_quote},
        {"TRADE", &Decoder::read_trade},
        {"SUMMARY", &Decoder::read_summary},
        {"SHORT_LOCATE_DESTINATIONS", &Decoder::read_short_locate_destinations},
        {"SHORT_LOCATE_ORDER", &Decoder::read_short_locate_order},
        {"SHORT_LOCATE_UPDATE", &Decoder::read_short_locate_update},
        {"SHORT_LOCATE_QUOTE", &Decoder::read_short_locate_update},
        {"SHORT_LOCATE_STATUS", &Decoder::read_short_locate_update},
        {"SHORT_LOCATE_REQUEST", &Decoder::read_short_locate_update},
        {"INSTRUMENTS", &Decoder::read_instruments},
        {"CMEG_DEFAULT_BROKERAGE_ROUTING", &Decoder::read_cmeg_default_brokerage_routing},
        {"USER_SETTINGS", &Decoder::read_user_settings},
        {"LADDER", &Decoder::read_ladder},
        {"TIME_AND_SALE", &Decoder::read_time_and_sale},
        {"MESSAGE", &Decoder::read_message},
    };
    for (const auto& [type, read] : kReaders) {
        if (type == env_.type) return (this->*read)();
    }
    return unhandled();
}

Events Decoder::read_accounts() const {
    return with_body("ACCOUNTS body", json::record<AccountsBody>, [](AccountsBody b) {
        std::vector<Account> accounts;
        // A missing list is taken as an empty one, so the event still goes out and can carry the
        // current account alone.
        for (DxTradeAccount& a : b.availableAccounts.value_or(std::vector<DxTradeAccount>{})) {
            accounts.push_back(std::move(a).into_normalized());
        }
        std::optional<Account> current;
        if (b.currentAccount) current = std::move(*b.currentAccount).into_normalized();
        return one(E::Accounts{std::move(accounts), std::move(current)});
    });
}

// Does not go through with_body: a body that is no object, or has no text account id, still gives
// the event, with an empty id.
Events Decoder::read_account_switched() const {
    std::string id;
    if (body_.is_object()) id = std::string(string_at(body_, "accountId").value_or(""));
    diag::debug("[ws] ACCOUNT_SWITCHED to {}", id);
    return one(E::AccountSwitched{std::move(id)});
}

Events Decoder::read_account_metrics() const {
    return with_body("ACCOUNT_METRICS body", json::record<AccountMetricsBody>, [&](AccountMetricsBody b) {
        // A well-formed body without metrics is unhandled rather than an event with empty numbers,
        // which would look like real ones.
        if (!b.allMetrics) return unhandled();
        return one(E::Metrics{*b.allMetrics, account_});
    });
}

Events Decoder::read_orders() const {
    raw_body_line("ORDERS");
    return with_body("ORDERS body", json::list<Order>, [&](std::vector<Order> orders) {
        // Done before the event is built, so receivers see orders with the gaps filled that
        // normalise can fill. An empty list still gives an event: it says that the account has no
        // orders in this message.
        for (Order& o : orders) normalise(o, account_);
        return one(E::Orders{account_, std::move(orders)});
    });
}

Events Decoder::read_positions() const {
    raw_body_line("POSITIONS");
    return with_body("POSITIONS body", json::list<Position>,
                     [&](std::vector<Position> p) { return one(E::Positions{account_, std::move(p)}); });
}

Events Decoder::read_quote() const {
    // quote_events already gives finished events, so the second step only passes them on.
    return with_body("QUOTE body", quote_events, [](Events events) { return events; });
}

Events Decoder::read_trade() const {
    return with_body("TRADE body", json::list<TradeWire>, [](std::vector<TradeWire> w) { return price_updates(quotes_from(w)); });
}

// Of a summary only the previous day's close is shown (the change from it).
Events Decoder::read_summary() const {
    return with_body("SUMMARY body", json::list<SummaryWire>, [](std::vector<SummaryWire> wires) {
        std::vector<PriceQuote> closes;
        for (SummaryWire& w : wires) {
            // Needs both the symbol and the close. The quote made below sets nothing else, so its
            // other prices stay unset instead of claiming a value.
            if (!w.symbol || !w.prevDayClose) continue;
            PriceQuote q;
            q.symbol = std::move(*w.symbol);
            q.previous_close = w.prevDayClose;
            closes.push_back(std::move(q));
        }
        return price_updates(std::move(closes));
    });
}

Events Decoder::read_short_locate_destinations() const {
    return with_body("SHORT_LOCATE_DESTINATIONS body", json::record<ShortLocateDestinationsBody>,
                     [](ShortLocateDestinationsBody b) { return one(E::ShortLocateDestinations{std::move(b.destinationCodes)}); });
}

Events Decoder::read_short_locate_order() const {
    raw_body_line("SHORT_LOCATE_ORDER");
    return with_body("SHORT_LOCATE_ORDER body", json::list<ShortLocateOrderWire>, [&](std::vector<ShortLocateOrderWire> w) {
        Events out;
        // One event for each order in the list, in its order; an empty list gives no events.
        for (const auto& one_order : w) out.emplace_back(E::ShortLocateUpdate{request_from(one_order, clock_)});
        return out;
    });
}

Events Decoder::read_short_locate_update() const {
    raw_body_line(env_.type);
    // The type goes into the text because several message types come here, and a failure line has
    // to say which one it was.
    return with_body(fmt::format("{} body", env_.type), json::record<ShortLocateUpdateBody>, [&](ShortLocateUpdateBody b) {
        auto request = request_from(b, clock_);
        if (!request) {
            diag::debug("[ws] Failed to convert {} body to ShortLocateRequest", env_.type);
            return unhandled();
        }
        return one(E::ShortLocateUpdate{std::move(*request)});
    });
}

Events Decoder::read_instruments() const {
    return with_body("INSTRUMENTS body", json::list<Instrument>,
                     [](std::vector<Instrument> i) { return one(E::Instruments{std::move(i)}); });
}

Events Decoder::read_cmeg_default_brokerage_routing() const {
    return with_body("CMEG_DEFAULT_BROKERAGE_ROUTING", json::record<DefaultRoutesBody>, [](DefaultRoutesBody b) {
        diag::debug("[ws] DEFAULT_ROUTES: {}", dbg(b.defaultRoutes));
        return one(E::DefaultRoutes{std::move(b.defaultRoutes)});
    });
}

Events Decoder::read_user_settings() const {
    return with_body("USER_SETTINGS", json::record<UserSettingsBody>, [](UserSettingsBody b) {
        diag::debug("[ws] USER_SETTINGS: {} keys", b.settings.size());
        return one(E::UserSettings{std::move(b.settings)});
    });
}

// Each order book (the ORDER model only) as the whole book of its symbol.
Events Decoder::read_ladder() const {
    return with_body("LADDER body", json::list<LadderBookWire>, [](std::vector<LadderBookWire> books) {
        Events out;
        for (LadderBookWire& book : books) {
            const auto& sym = book.orderBookSymbol;
            // Books of any other model are left out, as are those without a symbol. One side may
            // be empty and the book still goes out, since it replaces the whole book.
            if (!sym.symbol || sym.modelFilter != "ORDER") continue;
            out.emplace_back(E::Depth{*sym.symbol, depth_levels(book.bids), depth_levels(book.asks)});
        }
        return out;
    });
}

Events Decoder::read_time_and_sale() const {
    return with_body("TIME_AND_SALE body", json::list<TimeAndSaleSymbolWire>, [](std::vector<TimeAndSaleSymbolWire> symbols) {
        Events out;
        for (TimeAndSaleSymbolWire& s : symbols) {
            for (TimeAndSaleEntryWire& e : s.list) {
                // The symbol is copied because each entry of the list needs it, while the exchange
                // code is used once and moved. Two symbols with 3 and 2 entries give 5 events,
                // grouped by symbol.
                out.emplace_back(E::TimeAndSale{s.symbol, std::move(e.exchangeCode).value_or(""), e.time, e.price, e.size});
            }
        }
        return out;
    });
}

Events Decoder::read_message() const {
    // Of these messages only order rejections become events; the others are reported as unhandled.
    auto rejection = rejection_from(body_);
    if (!rejection) return unhandled();
    diag::debug("[ws] ORDER REJECTED: symbol={} reason={}", rejection->symbol, rejection->reason);
    return one(std::move(*rejection));
}

// True for an empty part as well, since there is no character to fail the test.
bool all_digits(std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One parser per thread, reused: the elements of one part are used up before the next is parsed.
simdjson::dom::parser& thread_parser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

}  // namespace

// The envelope's JSON values point into the parser's document, so this has to run before the same
// thread parses another part.
std::vector<BrokerEvent> WsEnvelope::into_events(const Clock& clock) const { return Decoder(*this, clock).decode(); }

std::vector<BrokerEvent> decode_envelope(std::string_view part, const Clock& clock) {
    JsonElement root;
    std::string error;
    // The `true` lets simdjson copy the part into a buffer with the padding it reads past the end.
    // `part` is a view into a larger frame and cannot promise that padding itself.
    if (auto code = thread_parser().parse(part.data(), part.size(), true).get(root); code != simdjson::SUCCESS) {
        error = simdjson::error_message(code);
    }
    std::optional<WsEnvelope> envelope;
    if (error.empty()) {
        auto read = json::catching([&] { return json::record<WsEnvelope>(root); });
        if (read) {
            envelope = std::move(*read);
        } else {
            error = read.error().message();
        }
    }
    if (!envelope) {
        // Only chooses the wording: a part with a brace was probably meant as JSON and gets the
        // parse error, any other is logged as plain text. Neither gives events.
        if (part.find('{') != std::string_view::npos) {
            diag::debug("[ws] Failed to parse envelope: {} | raw: {}", error, diag::cut(part, 300));
        } else {
            diag::debug("[ws] Non-JSON frame part ({} chars): {}", part.size(), diag::cut(part, 200));
        }
        return {};
    }
    if (diag::debug_enabled()) {
        diag::write_line(fmt::format("[ws] Got message type={} accountId={}", envelope->type,
                                     envelope->accountId ? simdjson::minify(*envelope->accountId) : "null"));
    }
    return envelope->into_events(clock);
}

// For a frame that stands alone: the reader is new, so nothing from earlier frames counts. A
// caller following a stream keeps one reader and uses read_atmosphere_frame.
AtmosphereFrame parse_atmosphere_frame(std::string_view frame, const Clock& clock) {
    AtmosphereReader reader;
    return read_atmosphere_frame(reader, frame, clock);
}

AtmosphereFrame read_atmosphere_frame(AtmosphereReader& reader, std::string_view frame, const Clock& clock) {
    AtmosphereFrame out;
    const std::vector<std::string_view> parts = reader.feed(frame);
    for (std::size_t at = 0; at < parts.size(); ++at) {
        const std::string_view part = parts[at];
        // Nothing to decode in an empty part or in one made only of digits. Skipping them here
        // also keeps them out of the log as failed parts.
        if (part.empty() || all_digits(part)) continue;
        std::size_t used = 0;
        // Tried until one handshake has been found in this frame; after that every part is decoded
        // as a message. `used` receives how many parts the handshake took.
        if (auto handshake = out.tracking_id ? std::nullopt : read_handshake(parts, at, used)) {
            out.tracking_id = std::move(handshake->tracking_id);
            out.heartbeat = std::move(handshake->heartbeat);
            // The loop adds one itself: a handshake at part 1 that used 3 parts sets `at` to 3,
            // and the next turn starts at part 4.
            at += used - 1;
            continue;
        }
        try {
            auto events = decode_envelope(part, clock);
            // The first batch is taken over whole, which spares moving its events one by one;
            // later ones are appended, so events keep the order of the parts.
            if (out.events.empty()) {
                out.events = std::move(events);
            } else {
                std::move(events.begin(), events.end(), std::back_inserter(out.events));
            }
        } catch (const std::exception& e) {
            // Out of memory on a monstrous part, say: drop the part, keep the channel alive.
            diag::debug("[ws] Failed to decode frame part ({} chars): {}", part.size(), e.what());
        }
    }
    return out;
}

}  // namespace kesmarin::dxtrade
