/*
 * Makes the records that tests feed to the program, and two fixed clocks. A test starts from
 * position() or order(), chains setters that return the same builder, and lets the result convert
 * to a Position or Order where one is expected. Accounts, quotes and order requests come from a
 * single call instead. Whatever a test leaves out keeps the record's own default.
 */
#pragma once

// Records for tests, with only the fields a test names: account("A1", true),
// position("AAPL").quantity(100), order("1").instrument("AAPL").side("BUY").status("FILLED").

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kesmarin/clock.hpp"
#include "kesmarin/order_request.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin::testing {

// Wall clocks for the market's hours whatever the machine's date and zone: a Tuesday (2026-12-15)
// at 10:00 in New York, inside US equities' regular session, and at 06:29, before its open.
inline const FixedClock& in_regular_session() {
    // sys_days is midnight UTC and New York is five hours behind in December, so 15:00 UTC is
    // 10:00 there. The static is made on the first call and lives until the program ends, so the
    // reference may be kept.
    static const FixedClock clock(std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours(15));
    return clock;
}
inline const FixedClock& before_the_open() {
    // 11:29 UTC less the same five hours is 06:29 in New York.
    static const FixedClock clock(std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours(11) +
                                  std::chrono::minutes(29));
    return clock;
}

// Leaving `paper` out stores no value, which is not the same as passing false.
inline Account account(std::string id, std::optional<bool> paper = std::nullopt,
                       std::optional<std::string> code = std::nullopt) {
    Account a;
    a.id = std::move(id);
    a.paper_money = paper;
    a.account_code = std::move(code);
    return a;
}

class PositionBuilder {
public:
    explicit PositionBuilder(std::optional<std::string> symbol) { p_.symbol = std::move(symbol); }
    PositionBuilder& quantity(double q) { return set(p_.quantity, q); }
    PositionBuilder& uid(std::string u) { return set(p_.uid, std::move(u)); }
    PositionBuilder& key(std::string instrument_id, std::string code) {
        p_.positionKey = PositionKey{std::move(instrument_id), std::move(code)};
        return *this;
    }
    // Both amounts are stored as given; neither is worked out from the other or from the quantity.
    PositionBuilder& cost(double c, double basis) {
        p_.cost = c;
        return set(p_.costBasis, basis);
    }
    // Hands out a copy, so a builder can go on to make variants without changing the positions
    // already taken from it.
    operator Position() const { return p_; }

private:
    // Field and value have separate types, so a plain string or number can go into an optional
    // field.
    template <class F, class V>
    PositionBuilder& set(F& field, V&& v) {
        field = std::forward<V>(v);
        return *this;
    }
    Position p_;
};

inline PositionBuilder position(std::optional<std::string> symbol) { return PositionBuilder(std::move(symbol)); }

// An order keyed by `chain` (its orderChainId).
class OrderBuilder {
public:
    explicit OrderBuilder(std::optional<std::string> chain) { o_.orderChainId = std::move(chain); }
    OrderBuilder& id(std::string v) { return set(o_.orderId, std::move(v)); }
    OrderBuilder& account(std::string v) { return set(o_.account, std::move(v)); }
    OrderBuilder& code(std::string v) { return set(o_.orderCode, std::move(v)); }
    OrderBuilder& instrument(std::string v) { return set(o_.instrument, std::move(v)); }
    OrderBuilder& side(std::string v) { return set(o_.side, std::move(v)); }
    OrderBuilder& type(std::string v) { return set(o_.type, std::move(v)); }
    OrderBuilder& status(std::string v) { return set(o_.status, std::move(v)); }
    OrderBuilder& time(std::string v) { return set(o_.transactionTime, std::move(v)); }
    OrderBuilder& entered(std::string v) { return set(o_.issueTime, std::move(v)); }
    OrderBuilder& quantity(double v) { return set(o_.quantity, v); }
    OrderBuilder& limit(double v) { return set(o_.limitPrice, v); }
    OrderBuilder& client_ref(std::string v) { return set(o_.clientOrderId, std::move(v)); }
    // A fill: its average price and signed quantity.
    OrderBuilder& filled(double average, double quantity) {
        // Status and ordered quantity stay as they were: after filled(10.5, -100) a test that
        // needs the order to read as filled must still call status("FILLED").
        o_.averagePrice = average;
        return set(o_.filledQuantity, quantity);
    }
    OrderBuilder& effect(std::string v) {
        // Replaces all the legs with one that names just the effect, so a second call overwrites
        // the first instead of adding a leg.
        o_.legs = std::vector<OrderLeg>{OrderLeg{.positionEffect = std::move(v)}};
        return *this;
    }
    operator Order() const { return o_; }
    // For places where no conversion happens by itself: `auto o = order("1");` holds a builder,
    // with build() it holds an Order.
    Order build() const { return o_; }

private:
    template <class F, class V>
    OrderBuilder& set(F& field, V&& v) {
        field = std::forward<V>(v);
        return *this;
    }
    Order o_;
};

inline OrderBuilder order(std::optional<std::string> chain = std::nullopt) { return OrderBuilder(std::move(chain)); }

inline PriceQuote quote(std::string symbol, std::optional<double> bid, std::optional<double> ask,
                        std::optional<double> last = std::nullopt) {
    PriceQuote q;
    q.symbol = std::move(symbol);
    q.bid = bid;
    q.ask = ask;
    q.last = last;
    return q;
}

// An order request of `account` as a key would make it (no deadline, no client reference).
inline OrderRequest order_request(std::string account, std::string symbol, Side side, double quantity, OrderType type,
                                  std::optional<double> limit, TimeInForce tif = TimeInForce::Day) {
    OrderRequest o;
    o.account = std::move(account);
    o.symbol = std::move(symbol);
    o.side = side;
    o.type = type;
    o.quantity = quantity;
    o.limit_price = limit;
    o.time_in_force = tif;
    return o;
}

}  // namespace kesmarin::testing
