#include <cstdint>
#include <limits>

#include "tws/codec.hpp"
#include "tws/versions.hpp"

namespace tws {

namespace {

// Incoming message ids.
namespace in {
constexpr int kTickPrice = 1;
constexpr int kTickSize = 2;
constexpr int kTickGeneric = 45;
constexpr int kMarketDataType = 58;
constexpr int kOrderStatus = 3;
constexpr int kError = 4;
constexpr int kOpenOrder = 5;
constexpr int kNextValidId = 9;
constexpr int kContractData = 10;
constexpr int kExecutionData = 11;
constexpr int kManagedAccounts = 15;
constexpr int kContractDataEnd = 52;
constexpr int kOpenOrderEnd = 53;
constexpr int kCompletedOrder = 101;
constexpr int kCompletedOrdersEnd = 102;
constexpr int kCurrentTime = 49;
constexpr int kCommissionReport = 59;
constexpr int kExecutionDataEnd = 55;
constexpr int kPosition = 61;
constexpr int kPositionEnd = 62;
constexpr int kPositionMulti = 71;
constexpr int kPositionMultiEnd = 72;
constexpr int kAccountSummary = 63;
constexpr int kAccountSummaryEnd = 64;
constexpr int kSymbolSamples = 79;
constexpr int kPnl = 94;
constexpr int kMarketDepth = 12;
constexpr int kMarketDepthL2 = 13;
constexpr int kTickByTick = 99;
constexpr int kHistoricalData = 17;
constexpr int kHistoricalDataUpdate = 90;
}  // namespace in

// Reads fields front to back and remembers the first field that was missing or malformed, so a
// decoder can read a whole message and check once at the end.
class Reader {
public:
    Reader(const Fields& fields, int server_version) : r_(fields), sv_(server_version) {}

    int sv() const { return sv_; }
    std::string text() {
        note_missing();
        return r_.text();
    }
    std::string escaped_text() {
        std::string t = text();
        return sv_ >= version::kEncodeMsgAscii7 ? unescape_unicode(t) : t;
    }
    // A required 32-bit integer.
    int integer() {
        note_missing();
        const auto v = r_.integer();
        if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
            fail("a whole number");
            return 0;
        }
        return static_cast<int>(*v);
    }
    // An integer that may be sent as unset (empty or the largest 32-bit value).
    std::optional<std::int64_t> optional_integer() {
        note_missing();
        return r_.integer();
    }
    std::optional<double> number() {
        note_missing();
        return r_.decimal();
    }
    double number_or_zero() { return number().value_or(0.0); }
    // A 32-bit integer that may be sent unset, or out of range: 0, the API's default, then.
    int integer_or_zero() {
        const auto v = optional_integer();
        const bool fits = v && *v >= std::numeric_limits<std::int32_t>::min() && *v <= std::numeric_limits<std::int32_t>::max();
        return fits ? static_cast<int>(*v) : 0;
    }
    bool flag() {
        note_missing();
        return r_.flag();
    }
    void skip(std::size_t n = 1) {
        for (std::size_t i = 0; i < n; ++i) (void)text();
    }
    // A count that bounds what follows: it cannot exceed the fields left.
    int count() {
        const int n = integer();
        if (n < 0 || static_cast<std::size_t>(n) > r_.remaining()) {
            fail("a count within the message");
            return 0;
        }
        return n;
    }
    std::expected<void, std::string> check(std::string_view what) const {
        if (error_.empty()) return {};
        return std::unexpected(std::string(what) + ": " + error_);
    }

private:
    void note_missing() {
        if (r_.remaining() == 0 && error_.empty()) error_ = "the message ends early";
    }
    void fail(std::string_view expected) {
        if (error_.empty()) error_ = "expected " + std::string(expected);
    }
    FieldReader r_;
    int sv_;
    std::string error_;
};

template <class T>
std::expected<Incoming, std::string> finish(const Reader& r, std::string_view what, T value) {
    if (auto ok = r.check(what); !ok) return std::unexpected(ok.error());
    return Incoming(std::move(value));
}

std::expected<Incoming, std::string> order_status(Reader& r) {
    OrderStatus s;
    s.order_id = r.integer();
    s.status = r.text();
    s.filled = r.number_or_zero();
    s.remaining = r.number_or_zero();
    s.average_fill_price = r.number_or_zero();
    s.perm_id = r.optional_integer();
    r.skip(5);  // parent id, last fill price, client id, why held, market-cap price
    return finish(r, "order status", std::move(s));
}

std::expected<Incoming, std::string> error_message(Reader& r) {
    r.skip();  // message version
    ErrorMessage e;
    e.id = r.integer();
    e.code = r.integer();
    e.text = r.escaped_text();
    if (r.sv() >= version::kAdvancedOrderReject) e.advanced_reject = r.escaped_text();
    return finish(r, "error message", std::move(e));
}

// Contract fields as open orders and positions carry them (no primary exchange).
void contract_fields(Reader& r, Contract& c) {
    c.con_id = r.integer();
    c.symbol = r.text();
    c.sec_type = r.text();
    c.last_trade_date_or_contract_month = r.text();
    c.strike = r.number();
    c.right = r.text();
    c.multiplier = r.text();
    c.exchange = r.text();
    c.currency = r.text();
    c.local_symbol = r.text();
    c.trading_class = r.text();
}

// The order's fields from its action to its client reference, alike in open and completed orders.
void order_head(Reader& r, Order& o) {
    o.action = r.text();
    o.total_quantity = r.number_or_zero();
    o.order_type = r.text();
    o.limit_price = r.number();
    o.aux_price = r.number();
    o.tif = r.text();
    o.oca_group = r.text();
    o.account = r.text();
    r.skip(2);  // open/close, origin
    o.order_ref = r.text();
}

// The combo legs, SMART routing parameters, scale and hedge groups, alike in both layouts.
void skip_combo_scale_and_hedge(Reader& r) {
    r.skip();                                         // combo legs description
    r.skip(static_cast<std::size_t>(r.count()) * 8);  // combo legs
    r.skip(static_cast<std::size_t>(r.count()));      // order combo leg prices
    r.skip(static_cast<std::size_t>(r.count()) * 2);  // SMART combo routing parameters
    r.skip(2);                                        // scale initial and subsequent level size
    const auto scale_increment = r.number();
    if (scale_increment && *scale_increment > 0) r.skip(7);
    if (!r.text().empty()) r.skip();  // hedge type, then its parameter
}

void skip_delta_neutral_contract_and_algo(Reader& r) {
    if (r.flag()) r.skip(3);  // delta-neutral contract: con id, delta, price
    if (!r.text().empty()) r.skip(static_cast<std::size_t>(r.count()) * 2);  // algo strategy and parameters
}

// An open order is read up to its order state's status. Of the fields before it, those a change
// of the order must repeat (outside regular hours, its parent and OCA group) are kept; the
// variable-length groups are walked so that the status is found at every version.
std::expected<Incoming, std::string> open_order(Reader& r) {
    OpenOrder o;
    o.order_id = r.integer();
    contract_fields(r, o.contract);
    order_head(r, o.order);
    o.client_id = r.integer_or_zero();
    o.order.perm_id = r.optional_integer();
    o.order.outside_rth = r.flag();
    r.skip(7);  // hidden, discretionary amount, good after, shares allocation, FA group, FA method,
                // FA percentage
    if (r.sv() < version::kFaProfileDesupport) r.skip();  // FA profile
    r.skip(5);   // model code, good till, rule 80A, percent offset, settling firm
    r.skip(3);   // short sale slot, designated location, exempt code
    r.skip(6);   // auction strategy, starting price, stock ref price, delta, stock range lower and upper
    r.skip(5);   // display size, block, sweep, all or none, min qty
    o.order.oca_type = r.integer_or_zero();
    r.skip(3);   // e-trade only, firm quote only, NBBO cap
    o.order.parent_id = r.integer_or_zero();
    r.skip();    // trigger method
    r.skip(2);   // volatility and its type
    const std::string delta_neutral_type = r.text();
    r.skip();  // delta-neutral aux price
    if (!delta_neutral_type.empty()) r.skip(4 + 4);  // con id, settling firm, clearing account/intent; open/close, short sale, slot, location
    r.skip(2);  // continuous update, reference price type
    r.skip(4);  // trail stop price, trailing percent, basis points and their type
    skip_combo_scale_and_hedge(r);
    r.skip(4);                          // opt out of SMART routing, clearing account and intent, not held
    skip_delta_neutral_contract_and_algo(r);
    r.skip(2);  // solicited, what-if
    o.state.status = r.text();
    return finish(r, "open order", std::move(o));
}

// A completed order is laid out as an open order without its order id, client id and the open
// order's own attributes; it too is read up to its order state's status.
std::expected<Incoming, std::string> completed_order(Reader& r) {
    CompletedOrder o;
    contract_fields(r, o.contract);
    order_head(r, o.order);
    o.order.perm_id = r.optional_integer();
    o.order.outside_rth = r.flag();
    r.skip(6);  // hidden, discretionary amount, good after, FA group, FA method, FA percentage
    if (r.sv() < version::kFaProfileDesupport) r.skip();  // FA profile
    r.skip(5);  // model code, good till, rule 80A, percent offset, settling firm
    r.skip(3);  // short sale slot, designated location, exempt code
    r.skip(5);  // starting price, stock ref price, delta, stock range lower and upper
    r.skip(6);  // display size, sweep, all or none, min qty, OCA type, trigger method
    r.skip(2);  // volatility and its type
    const std::string delta_neutral_type = r.text();
    r.skip();  // delta-neutral aux price
    if (!delta_neutral_type.empty()) r.skip(1 + 3);  // con id; short sale, slot, location
    r.skip(2);  // continuous update, reference price type
    r.skip(2);  // trail stop price, trailing percent
    skip_combo_scale_and_hedge(r);
    r.skip(3);                          // clearing account and intent, not held
    skip_delta_neutral_contract_and_algo(r);
    r.skip();  // solicited
    o.state.status = r.text();
    return finish(r, "completed order", std::move(o));
}

std::expected<Incoming, std::string> position(Reader& r) {
    r.skip();  // message version
    PositionRow p;
    p.account = r.text();
    contract_fields(r, p.contract);
    p.position = r.number();
    p.average_cost = r.number_or_zero();
    return finish(r, "position", std::move(p));
}

std::expected<Incoming, std::string> position_multi(Reader& r) {
    r.skip();  // message version
    PositionMultiRow p;
    p.request_id = r.integer();
    p.row.account = r.text();
    contract_fields(r, p.row.contract);
    p.row.position = r.number();
    p.row.average_cost = r.number_or_zero();
    r.skip();  // model code
    return finish(r, "position (multi)", std::move(p));
}

std::expected<Incoming, std::string> account_summary(Reader& r) {
    r.skip();
    AccountSummaryRow row;
    row.request_id = r.integer();
    row.account = r.text();
    row.tag = r.text();
    row.value = r.text();
    row.currency = r.text();
    return finish(r, "account summary", std::move(row));
}

std::expected<Incoming, std::string> pnl(Reader& r) {
    PnlUpdate u;
    u.request_id = r.integer();
    u.daily = r.number();
    u.unrealized = r.number();
    u.realized = r.number();
    return finish(r, "P&L", std::move(u));
}

// TWS's "no value now".
std::optional<double> tick_value(std::optional<double> v) { return v == -1.0 ? std::nullopt : v; }

std::expected<Incoming, std::string> tick_price(Reader& r) {
    r.skip();  // message version (6 across the version range)
    TickPrice t;
    t.request_id = r.integer();
    t.tick_type = r.integer();
    t.price = tick_value(r.number());
    t.size = tick_value(r.number());
    r.skip();  // attribute mask
    return finish(r, "tick price", std::move(t));
}

std::expected<Incoming, std::string> tick_size(Reader& r) {
    r.skip();
    TickSize t;
    t.request_id = r.integer();
    t.tick_type = r.integer();
    t.size = tick_value(r.number());
    return finish(r, "tick size", std::move(t));
}

std::expected<Incoming, std::string> tick_generic(Reader& r) {
    r.skip();  // message version
    TickGeneric t;
    t.request_id = r.integer();
    t.tick_type = r.integer();
    t.value = r.number().value_or(0.0);
    return finish(r, "tick generic", std::move(t));
}

// The servers of this client's range send no message version, and the end of the answer with
// its bars (a separate end message comes only from later servers).
std::expected<Incoming, std::string> historical_data(Reader& r) {
    HistoricalData h;
    h.request_id = r.integer();
    h.start = r.text();
    h.end = r.text();
    const int n = r.count();
    for (int i = 0; i < n; ++i) {
        HistoricalBar b;
        b.time = r.text();
        b.open = r.number_or_zero();
        b.high = r.number_or_zero();
        b.low = r.number_or_zero();
        b.close = r.number_or_zero();
        b.volume = r.number_or_zero();
        b.wap = r.number_or_zero();
        b.count = r.integer();
        h.bars.push_back(std::move(b));
    }
    return finish(r, "historical data", std::move(h));
}

// Its fields come in another order than a historical bar's: count first, close before high.
std::expected<Incoming, std::string> historical_data_update(Reader& r) {
    HistoricalDataUpdate u;
    u.request_id = r.integer();
    u.bar.count = r.integer();
    u.bar.time = r.text();
    u.bar.open = r.number_or_zero();
    u.bar.close = r.number_or_zero();
    u.bar.high = r.number_or_zero();
    u.bar.low = r.number_or_zero();
    u.bar.wap = r.number_or_zero();
    u.bar.volume = r.number_or_zero();
    return finish(r, "historical data update", std::move(u));
}

std::expected<Incoming, std::string> market_depth(Reader& r, bool level2) {
    r.skip();  // message version
    MarketDepth d;
    d.request_id = r.integer();
    d.position = r.integer();
    if (level2) d.market_maker = r.text();
    d.operation = r.integer();
    d.side = r.integer();
    d.price = r.number_or_zero();
    d.size = r.number_or_zero();
    if (level2 && r.sv() >= version::kSmartDepth) d.smart = r.flag();
    if (d.position < 0 || d.operation < 0 || d.operation > 2 || d.side < 0 || d.side > 1) {
        return std::unexpected("market depth: a row, operation or side out of range");
    }
    return finish(r, "market depth", std::move(d));
}

std::expected<Incoming, std::string> tick_by_tick(Reader& r) {
    const int request_id = r.integer();
    const int type = r.integer();
    const std::optional<std::int64_t> time = r.optional_integer();
    if (type != 1 && type != 2) {  // bid/ask and midpoint ticks: never asked for
        if (auto ok = r.check("tick by tick"); !ok) return std::unexpected(ok.error());
        return OtherMessage{in::kTickByTick};
    }
    TickByTickLast t;
    t.request_id = request_id;
    t.time = time.value_or(0);
    t.price = r.number_or_zero();
    t.size = r.number_or_zero();
    const auto mask = r.optional_integer().value_or(0);
    t.past_limit = (mask & 1) != 0;
    t.unreported = (mask & 2) != 0;
    t.exchange = r.text();
    r.skip();  // special conditions
    return finish(r, "tick by tick", std::move(t));
}

std::expected<Incoming, std::string> symbol_samples(Reader& r) {
    SymbolSamples s;
    s.request_id = r.integer();
    const int n = r.count();
    for (int i = 0; i < n; ++i) {
        ContractDescription d;
        d.contract.con_id = r.integer();
        d.contract.symbol = r.text();
        d.contract.sec_type = r.text();
        d.contract.primary_exchange = r.text();
        d.contract.currency = r.text();
        const int types = r.count();
        for (int t = 0; t < types; ++t) d.derivative_sec_types.push_back(r.text());
        if (r.sv() >= version::kBondIssuerId) {
            d.contract.description = r.escaped_text();
            r.skip();  // issuer id
        }
        s.descriptions.push_back(std::move(d));
    }
    return finish(r, "symbol samples", std::move(s));
}

// Contract details are read up to the trading hours; what follows is not used.
std::expected<Incoming, std::string> contract_data(Reader& r) {
    if (r.sv() < version::kSizeRules) r.skip();  // message version
    ContractData d;
    d.request_id = r.integer();
    Contract& c = d.details.contract;
    c.symbol = r.text();
    c.sec_type = r.text();
    c.last_trade_date_or_contract_month = r.text();
    c.strike = r.number();
    c.right = r.text();
    c.exchange = r.text();
    c.currency = r.text();
    c.local_symbol = r.text();
    d.details.market_name = r.text();
    c.trading_class = r.text();
    c.con_id = r.integer();
    d.details.min_tick = r.number_or_zero();
    if (r.sv() < version::kSizeRules) r.skip();  // market-data size multiplier
    c.multiplier = r.text();
    r.skip(4);  // order types, valid exchanges, price magnifier, underlying con id
    d.details.long_name = r.escaped_text();
    c.primary_exchange = r.text();
    r.skip(4);  // contract month, industry, category, subcategory
    d.details.time_zone_id = r.text();
    d.details.trading_hours = r.text();
    d.details.liquid_hours = r.text();
    return finish(r, "contract details", std::move(d));
}

std::expected<Incoming, std::string> managed_accounts(Reader& r) {
    r.skip();
    const std::string list = r.text();
    ManagedAccounts m;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::string id = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!id.empty()) m.accounts.push_back(id);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return finish(r, "managed accounts", std::move(m));
}

std::expected<Incoming, std::string> execution_data(Reader& r) {
    ExecutionData e;
    e.request_id = r.integer();
    e.order_id = r.integer();
    contract_fields(r, e.contract);
    e.exec_id = r.text();
    e.time = r.text();
    e.account = r.text();
    r.skip();  // exchange
    e.side = r.text();
    e.shares = r.number_or_zero();
    e.price = r.number_or_zero();
    e.perm_id = r.optional_integer();
    e.client_id = r.integer();
    r.skip();  // liquidation
    e.cumulative_quantity = r.number_or_zero();
    e.average_price = r.number_or_zero();
    e.order_ref = r.text();
    return finish(r, "execution", std::move(e));
}

std::expected<Incoming, std::string> commission_report(Reader& r) {
    r.skip();  // message version
    CommissionReport c;
    c.exec_id = r.text();
    c.commission = r.number();
    c.currency = r.text();
    c.realized_pnl = r.number();
    return finish(r, "commission report", std::move(c));
}

template <class End>
std::expected<Incoming, std::string> end_with_request(Reader& r, std::string_view what) {
    r.skip();
    End e;
    e.request_id = r.integer();
    return finish(r, what, e);
}

}  // namespace

std::expected<Incoming, std::string> decode(const Fields& fields, int server_version) {
    Reader r(fields, server_version);
    const int id = r.integer();
    if (auto ok = r.check("message id"); !ok) return std::unexpected(ok.error());
    switch (id) {
        case in::kOrderStatus: return order_status(r);
        case in::kError: return error_message(r);
        case in::kOpenOrder: return open_order(r);
        case in::kNextValidId: {
            r.skip();
            NextValidId n{r.integer()};
            return finish(r, "next valid id", n);
        }
        case in::kContractData: return contract_data(r);
        case in::kExecutionData: return execution_data(r);
        case in::kManagedAccounts: return managed_accounts(r);
        case in::kContractDataEnd: return end_with_request<ContractDataEnd>(r, "contract details end");
        case in::kOpenOrderEnd: return OpenOrderEnd{};
        case in::kCompletedOrder: return completed_order(r);
        case in::kCompletedOrdersEnd: return CompletedOrdersEnd{};
        case in::kCommissionReport: return commission_report(r);
        case in::kExecutionDataEnd: return end_with_request<ExecutionDataEnd>(r, "executions end");
        case in::kPosition: return position(r);
        case in::kPositionEnd: return PositionEnd{};
        case in::kPositionMulti: return position_multi(r);
        case in::kPositionMultiEnd: return end_with_request<PositionMultiEnd>(r, "position (multi) end");
        case in::kAccountSummary: return account_summary(r);
        case in::kAccountSummaryEnd: return end_with_request<AccountSummaryEnd>(r, "account summary end");
        case in::kSymbolSamples: return symbol_samples(r);
        case in::kPnl: return pnl(r);
        case in::kTickPrice: return tick_price(r);
        case in::kTickSize: return tick_size(r);
        case in::kTickGeneric: return tick_generic(r);
        case in::kMarketDepth: return market_depth(r, false);
        case in::kMarketDepthL2: return market_depth(r, true);
        case in::kTickByTick: return tick_by_tick(r);
        case in::kHistoricalData: return historical_data(r);
        case in::kHistoricalDataUpdate: return historical_data_update(r);
        case in::kMarketDataType: {
            r.skip();
            MarketDataType m;
            m.request_id = r.integer();
            m.type = r.integer();
            return finish(r, "market data type", m);
        }
        case in::kCurrentTime: {
            r.skip();
            CurrentTime t;
            t.time = r.optional_integer().value_or(0);
            return finish(r, "current time", t);
        }
        default: return OtherMessage{id};
    }
}

std::string unescape_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned code = 0;
        bool escape = text[i] == '\\' && i + 5 < text.size() && text[i + 1] == 'u';
        if (escape) {
            for (std::size_t k = 2; k < 6 && escape; ++k) {
                const char ch = text[i + k];
                const int digit = (ch >= '0' && ch <= '9') ? ch - '0'
                                  : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                                  : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                             : -1;
                if (digit < 0) escape = false;
                code = code * 16 + static_cast<unsigned>(digit);
            }
        }
        if (!escape || (code >= 0xD800 && code <= 0xDFFF)) {
            out.push_back(text[i]);
            continue;
        }
        // UTF-8 for a code point of the Basic Multilingual Plane.
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        i += 5;
    }
    return out;
}

}  // namespace tws
