// Atmosphere frames into envelopes, envelopes into DxTradeMessage values.

#include <cstdlib>

#include "kesmarin/diag.hpp"
#include "wire.hpp"

namespace kesmarin::dxtrade {

using diag::dbg;

std::string value_to_string(JsonElement value) { return string_or_number(&value).value_or(""); }

namespace {

// ---- conversions ----

void normalise(Order& o, const std::string& account) {
    if (!o.account && !account.empty()) o.account = account;
    if (!o.instrument) o.instrument = o.instruments;
    if (!o.side && o.quantity) o.side = *o.quantity < 0 ? "SELL" : "BUY";
    if (!o.tif) o.tif = o.timeInForce;
    if (!o.issueTime && o.createdTime) o.issueTime = epoch_ms_to_iso(*o.createdTime);
    if (!o.transactionTime) {
        if (o.lastFillTime) {
            o.transactionTime = epoch_ms_to_iso(*o.lastFillTime);
        } else if (o.modifiedTime) {
            o.transactionTime = epoch_ms_to_iso(*o.modifiedTime);
        }
    }
}

std::vector<PriceQuote> quotes_from(std::vector<QuoteWire>& wires) {
    std::vector<PriceQuote> out;
    out.reserve(wires.size());
    for (QuoteWire& w : wires) {
        if (!w.symbol) continue;
        out.push_back({w.bid, w.ask, w.markPrice, w.date, std::nullopt, std::move(*w.symbol)});
    }
    return out;
}

std::vector<PriceQuote> quotes_from(std::vector<TradeWire>& wires) {
    std::vector<PriceQuote> out;
    out.reserve(wires.size());
    for (TradeWire& w : wires) {
        if (!w.symbol) continue;
        out.push_back({std::nullopt, std::nullopt, w.last, w.time, w.volume, std::move(*w.symbol)});
    }
    return out;
}

// ---- time texts ----

std::string now_iso(const Clock& clock) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch());
    return epoch_ms_to_iso(ms.count());
}

// Whole seconds by truncating division; a negative sub-second rest cannot be represented.
std::string split_ms_to_iso(std::int64_t ms) {
    if (ms % 1000 < 0) return {};
    return epoch_ms_to_iso(ms / 1000 * 1000);
}

ShortLocateStatus order_state(std::string_view state) {
    if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
    if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED") return ShortLocateStatus::Accepted;
    if (state == "REJECTED") return ShortLocateStatus::Failed;
    if (state == "EXPIRED") return ShortLocateStatus::Expired;
    return ShortLocateStatus::Pending;  // "PRICE_INQUIRED" and anything unknown
}

ShortLocateRequest request_from(const ShortLocateOrderWire& w, const Clock& clock) {
    ShortLocateRequest r;
    r.id = fmt::format("{}", w.orderId);
    r.symbol = w.symbol;
    r.destination = w.provider;
    r.created_at = w.createdTime > 0 ? epoch_ms_to_iso(w.createdTime) : now_iso(clock);
    if (w.offerQuantity > 0) {
        r.quote = ShortLocateQuote{w.expiresIn > 0 ? epoch_ms_to_iso(w.expiresIn) : std::string(), w.offerQuantity,
                                   w.offerPrice, w.totalPrice};
    }
    r.quantity = w.requestedQuantity;
    r.status = order_state(w.state);
    return r;
}

ShortLocateStatus update_status(const std::optional<std::string>& status) {
    if (!status) return ShortLocateStatus::Pending;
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

std::optional<ShortLocateRequest> request_from(const ShortLocateUpdateBody& b, const Clock& clock) {
    const auto& id = b.id ? b.id : b.requestId;
    if (!id) return std::nullopt;
    ShortLocateRequest r;
    r.id = *id;
    r.symbol = b.symbol.value_or("");
    r.destination = b.destination.value_or("");
    r.created_at = b.createdTime ? split_ms_to_iso(*b.createdTime) : now_iso(clock);
    r.quantity = b.requestedQuantity ? *b.requestedQuantity : b.quantity.value_or(0);
    if (b.availableQuantity || b.rate || b.ratePerShare) {
        ShortLocateQuote q;
        q.rate_per_share = b.ratePerShare ? *b.ratePerShare : b.rate.value_or(0.0);
        q.available_quantity = b.availableQuantity.value_or(r.quantity);
        q.total_cost = b.totalCost ? *b.totalCost : static_cast<double>(q.available_quantity) * q.rate_per_share;
        if (b.expiresAt) {
            q.expires_at = *b.expiresAt;
        } else if (b.expirationTime) {
            q.expires_at = split_ms_to_iso(*b.expirationTime);
        }
        r.quote = std::move(q);
    }
    r.status = update_status(b.status);
    return r;
}

std::optional<std::string_view> string_at(JsonElement obj, std::string_view key) {
    JsonElement v;
    if (obj.get_object().at_key(key).get(v) != simdjson::SUCCESS || !v.is_string()) return std::nullopt;
    return std::string_view(v.get_string());
}

std::optional<DxTradeMessage::OrderRejection> rejection_from(JsonElement body) {
    if (!body.is_array()) return std::nullopt;
    for (JsonElement item : body.get_array()) {
        if (!item.is_object() || string_at(item, "messageCategory") != "TRADE_LOG") continue;
        JsonElement params;
        if (item.get_object().at_key("parametersTO").get(params) != simdjson::SUCCESS || !params.is_object()) continue;
        if (string_at(params, "orderStatus") != "REJECTED") continue;
        const auto reason = string_at(params, "rejectReason");
        if (!reason || reason->empty()) continue;
        auto code = string_at(params, "orderKey");
        if (!code) code = string_at(params, "orderCode");
        return DxTradeMessage::OrderRejection{std::string(code.value_or("")),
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

using M = DxTradeMessage;

class Decoder {
public:
    Decoder(const WsEnvelope& e, const Clock& clock)
        : env_(e), clock_(clock), body_(e.body.value_or(null_element())),
          account_(e.accountId ? value_to_string(*e.accountId) : std::string()) {}

    DxTradeMessage decode() const;

private:
    DxTradeMessage read_accounts() const;
    DxTradeMessage read_account_switched() const;
    DxTradeMessage read_account_metrics() const;
    DxTradeMessage read_orders() const;
    DxTradeMessage read_positions() const;
    DxTradeMessage read_quote() const;
    DxTradeMessage read_trade() const;
    DxTradeMessage read_summary() const;
    DxTradeMessage read_short_locate_destinations() const;
    DxTradeMessage read_short_locate_order() const;
    DxTradeMessage read_short_locate_update() const;
    DxTradeMessage read_instruments() const;
    DxTradeMessage read_cmeg_default_brokerage_routing() const;
    DxTradeMessage read_user_settings() const;
    DxTradeMessage read_ladder() const;
    DxTradeMessage read_time_and_sale() const;
    DxTradeMessage read_message() const;

    DxTradeMessage unhandled() const { return DxTradeMessage::Unhandled{env_.type, to_nlohmann(body_)}; }

    // Reads the body with `read`; a failure prints `what`'s line and gives Unhandled.
    template <class Read, class Make>
    DxTradeMessage with_body(std::string_view what, Read read, Make make) const {
        auto value = json::catching([&] { return read(body_); });
        if (!value) {
            diag::debug("[ws] Failed to parse {}: {}", what, value.error().message());
            return unhandled();
        }
        return make(std::move(*value));
    }

    void raw_body_line(std::string_view type) const {
        if (diag::debug_enabled()) diag::write_line(fmt::format("[ws] {} raw body: {}", type, simdjson::minify(body_)));
    }

    const WsEnvelope& env_;
    const Clock& clock_;
    JsonElement body_;
    std::string account_;
};

DxTradeMessage Decoder::decode() const {
    // Each message type and its reader.
    using Read = DxTradeMessage (Decoder::*)() const;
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

DxTradeMessage Decoder::read_accounts() const {
    return with_body("ACCOUNTS body", json::record<AccountsBody>, [](AccountsBody b) -> M {
        return M::Accounts{b.availableAccounts.value_or(std::vector<DxTradeAccount>{}), std::move(b.currentAccount)};
    });
}

DxTradeMessage Decoder::read_account_switched() const {
    std::string id;
    if (body_.is_object()) id = std::string(string_at(body_, "accountId").value_or(""));
    diag::debug("[ws] ACCOUNT_SWITCHED to {}", id);
    return M::AccountSwitched{std::move(id)};
}

DxTradeMessage Decoder::read_account_metrics() const {
    return with_body("ACCOUNT_METRICS body", json::record<AccountMetricsBody>, [&](AccountMetricsBody b) -> M {
        if (!b.allMetrics) return unhandled();
        return M::Metrics{*b.allMetrics, account_};
    });
}

DxTradeMessage Decoder::read_orders() const {
    raw_body_line("ORDERS");
    return with_body("ORDERS body", json::list<Order>, [&](std::vector<Order> orders) -> M {
        for (Order& o : orders) normalise(o, account_);
        return M::Orders{account_, std::move(orders)};
    });
}

DxTradeMessage Decoder::read_positions() const {
    raw_body_line("POSITIONS");
    return with_body("POSITIONS body", json::list<Position>,
                     [&](std::vector<Position> p) -> M { return M::Positions{account_, std::move(p)}; });
}

DxTradeMessage Decoder::read_quote() const {
    return with_body("QUOTE body", json::list<QuoteWire>,
                     [](std::vector<QuoteWire> w) -> M { return M::Quotes{quotes_from(w)}; });
}

DxTradeMessage Decoder::read_trade() const {
    return with_body("TRADE body", json::list<TradeWire>,
                     [](std::vector<TradeWire> w) -> M { return M::Trades{quotes_from(w)}; });
}

DxTradeMessage Decoder::read_summary() const {
    return with_body("SUMMARY body", json::list<SummaryWire>, [](std::vector<SummaryWire>) -> M { return M::Summaries{}; });
}

DxTradeMessage Decoder::read_short_locate_destinations() const {
    return with_body("SHORT_LOCATE_DESTINATIONS body", json::record<ShortLocateDestinationsBody>,
                     [](ShortLocateDestinationsBody b) -> M { return M::ShortLocateDestinations{std::move(b.destinationCodes)}; });
}

DxTradeMessage Decoder::read_short_locate_order() const {
    raw_body_line("SHORT_LOCATE_ORDER");
    return with_body("SHORT_LOCATE_ORDER body", json::list<ShortLocateOrderWire>, [&](std::vector<ShortLocateOrderWire> w) -> M {
        std::vector<ShortLocateRequest> requests;
        for (const auto& one : w) requests.push_back(request_from(one, clock_));
        return M::ShortLocateOrders{std::move(requests)};
    });
}

DxTradeMessage Decoder::read_short_locate_update() const {
    raw_body_line(env_.type);
    return with_body(fmt::format("{} body", env_.type), json::record<ShortLocateUpdateBody>, [&](ShortLocateUpdateBody b) -> M {
        auto request = request_from(b, clock_);
        if (!request) {
            diag::debug("[ws] Failed to convert {} body to ShortLocateRequest", env_.type);
            return unhandled();
        }
        return M::ShortLocateUpdate{std::move(*request)};
    });
}

DxTradeMessage Decoder::read_instruments() const {
    return with_body("INSTRUMENTS body", json::list<Instrument>,
                     [](std::vector<Instrument> i) -> M { return M::Instruments{std::move(i)}; });
}

DxTradeMessage Decoder::read_cmeg_default_brokerage_routing() const {
    return with_body("CMEG_DEFAULT_BROKERAGE_ROUTING", json::record<DefaultRoutesBody>, [](DefaultRoutesBody b) -> M {
        diag::debug("[ws] DEFAULT_ROUTES: {}", dbg(b.defaultRoutes));
        return M::DefaultRoutes{std::move(b.defaultRoutes)};
    });
}

DxTradeMessage Decoder::read_user_settings() const {
    return with_body("USER_SETTINGS", json::record<UserSettingsBody>, [](UserSettingsBody b) -> M {
        diag::debug("[ws] USER_SETTINGS: {} keys", b.settings.size());
        return M::UserSettings{std::move(b.settings)};
    });
}

DxTradeMessage Decoder::read_ladder() const {
    return with_body("LADDER body", json::list<LadderBookWire>,
                     [](std::vector<LadderBookWire> b) -> M { return M::Ladder{std::move(b)}; });
}

DxTradeMessage Decoder::read_time_and_sale() const {
    return with_body("TIME_AND_SALE body", json::list<TimeAndSaleSymbolWire>,
                     [](std::vector<TimeAndSaleSymbolWire> s) -> M { return M::TimeAndSales{std::move(s)}; });
}

DxTradeMessage Decoder::read_message() const {
    auto rejection = rejection_from(body_);
    if (!rejection) return unhandled();
    diag::debug("[ws] ORDER REJECTED: symbol={} reason={}", rejection->symbol, rejection->reason);
    return std::move(*rejection);
}

bool all_digits(std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One parser per thread, reused: the elements of one part are used up before the next is parsed.
simdjson::dom::parser& thread_parser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

}  // namespace

DxTradeMessage WsEnvelope::into_message(const Clock& clock) const { return Decoder(*this, clock).decode(); }

std::optional<DxTradeMessage> decode_envelope(std::string_view part, const Clock& clock) {
    JsonElement root;
    std::string error;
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
        if (part.find('{') != std::string_view::npos) {
            diag::debug("[ws] Failed to parse envelope: {} | raw: {}", error, diag::cut(part, 300));
        } else {
            diag::debug("[ws] Non-JSON frame part ({} chars): {}", part.size(), diag::cut(part, 200));
        }
        return std::nullopt;
    }
    if (diag::debug_enabled()) {
        diag::write_line(fmt::format("[ws] Got message type={} accountId={}", envelope->type,
                                     envelope->accountId ? simdjson::minify(*envelope->accountId) : "null"));
    }
    return envelope->into_message(clock);
}

AtmosphereFrame parse_atmosphere_frame(std::string_view frame, const Clock& clock) {
    AtmosphereReader reader;
    return read_atmosphere_frame(reader, frame, clock);
}

AtmosphereFrame read_atmosphere_frame(AtmosphereReader& reader, std::string_view frame, const Clock& clock) {
    AtmosphereFrame out;
    const std::vector<std::string_view> parts = reader.feed(frame);
    for (std::size_t at = 0; at < parts.size(); ++at) {
        const std::string_view part = parts[at];
        if (part.empty() || all_digits(part)) continue;
        std::size_t used = 0;
        if (auto handshake = out.tracking_id ? std::nullopt : read_handshake(parts, at, used)) {
            out.tracking_id = std::move(handshake->tracking_id);
            out.heartbeat = std::move(handshake->heartbeat);
            at += used - 1;
            continue;
        }
        try {
            if (auto message = decode_envelope(part, clock)) out.messages.push_back(std::move(*message));
        } catch (const std::exception& e) {
            // Out of memory on a monstrous part, say: drop the part, keep the channel alive.
            diag::debug("[ws] Failed to decode frame part ({} chars): {}", part.size(), e.what());
        }
    }
    return out;
}

}  // namespace kesmarin::dxtrade
