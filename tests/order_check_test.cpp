/*
 * Runs tables of orders through the checks made before an order may go, and tests the rounding
 * that puts quantities on whole lots and prices on ticks. Each row of a check pairs an input with
 * the exact refusal text, or an empty string where the order must pass, so rewording a message
 * fails here too. The limits come from a default RiskLimits: the rows count on 10000 for quantity,
 * 1000000 for value and a 10% collar, and changing a default means reworking them. The tests share
 * no state, and a failed row does not stop the rows after it.
 */
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kesmarin/order_check.hpp"

namespace kesmarin {
namespace {

TEST(OrderCheck, NumbersCollarAndMarketOrders) {
    // Every ordered comparison with NaN is false, so a bare "quantity <= 0" would let NaN through;
    // infinity does compare as above 0. Both need rows of their own.
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case {
        OrderTicket ticket;
        std::string refusal;  // empty: the order may go
    };
    // A limit order is valued at its limit, not its quote: 10000 at 100.01 gives 1000100 although
    // the quote is 100. The 1e308 row also pins the order of checks: its value would overflow to
    // infinity, yet the quantity is what gets reported. A non-market order without a limit is
    // refused as if its price were 0. The collar includes its edges, 90 and 110 around 100; 110.01
    // is 10.01% away, which the message rounds to 10.0%.
    const Case cases[] = {
        {{1, false, 100.0, std::nullopt, 100.0}, ""},
        {{0, false, 100.0, std::nullopt, 100.0}, "quantity 0 is not a number above 0"},
        {{-5, false, 100.0, std::nullopt, 100.0}, "quantity -5 is not a number above 0"},
        {{nan, false, 100.0, std::nullopt, 100.0}, "quantity nan is not a number above 0"},
        {{inf, false, 100.0, std::nullopt, 100.0}, "quantity inf is not a number above 0"},
        {{1e308, false, 100.0, std::nullopt, 100.0}, "quantity 1e+308 is above the limit of 10000 (risk.max_order_quantity)"},
        {{1e308, false, 100.0, std::nullopt, 100.0, true}, ""},  // closing: exempt from the size limits
        {{10000, false, 100.0, std::nullopt, 100.0}, ""},        // at both limits
        {{10001, false, 1.0, std::nullopt, 1.0}, "quantity 10001 is above the limit of 10000 (risk.max_order_quantity)"},
        {{10000, false, 100.01, std::nullopt, 100.0},
         "value 1000100.00 is above the limit of 1000000 (risk.max_order_value)"},
        {{9000, true, std::nullopt, std::nullopt, 200.0},
         "value 1800000.00 is above the limit of 1000000 (risk.max_order_value)"},  // market: at its quote
        {{1, false, 0.0, std::nullopt, 100.0}, "limit price 0 is not a number above 0"},
        {{1, false, -1e9, std::nullopt, 100.0}, "limit price -1000000000 is not a number above 0"},
        {{1, false, std::nullopt, std::nullopt, 100.0}, "limit price 0 is not a number above 0"},
        {{1, false, 110.0, std::nullopt, 100.0}, ""},  // at the collar
        {{1, false, 90.0, std::nullopt, 100.0}, ""},
        {{1, false, 110.01, std::nullopt, 100.0}, "limit 110.01 is 10.0% from the quote 100.00, beyond the 10% collar"},
        {{1, false, 89.0, std::nullopt, 100.0}, "limit 89.00 is 11.0% from the quote 100.00, beyond the 10% collar"},
        {{1, false, 5000.0, std::nullopt, std::nullopt}, ""},  // no quote: nothing to collar against
        {{1, false, 100.0, -1.0, 100.0}, "stop price -1 is not a number above 0"},
        {{1, true, std::nullopt, std::nullopt, 100.0}, ""},
        {{1, true, std::nullopt, std::nullopt, std::nullopt}, "no quote to check a market order against — wait for a quote"},
    };
    for (const Case& c : cases) {
        // A result that tests true means the order was accepted and stands for the empty refusal;
        // otherwise the error text is compared word for word.
        const auto r = check_order(c.ticket, RiskLimits{});
        EXPECT_EQ(r ? "" : r.error(), c.refusal) << c.ticket.quantity << " " << c.ticket.limit_price.value_or(-1);
    }
}

// A stop stands beyond the market on its side (the ask to buy, the bid to sell, here 100.00), within
// the collar; a stop-limit's limit does not stand before its stop; a stop is valued at its stop.
TEST(OrderCheck, Stops) {
    // Builds a ticket from what a stop row varies. Without a limit it is a market stop, with one a
    // stop-limit, so the market flag is simply "no limit given".
    auto stop = [](Side side, double stop_price, std::optional<double> limit = std::nullopt, double quantity = 1,
                   std::optional<double> reference = 100.0) {
        return OrderTicket{quantity, !limit, limit, stop_price, reference, false, side};
    };
    struct Case {
        OrderTicket ticket;
        std::string refusal;
    };
    // A stop equal to the market is refused, but a stop-limit's limit may equal its stop. Stop and
    // limit are each held to the collar: a stop at 109 passes, its limit at 111 does not. A
    // stop-limit is valued at its limit: 9900 with a stop of 101 is 999900 and passes, while a
    // limit of 102 makes it 1009800.
    const Case cases[] = {
        {stop(Side::Buy, 101.0), ""},
        {stop(Side::Sell, 99.0), ""},
        {stop(Side::Buy, 100.0), "a buy stop 100.00 would trigger at once (the market is 100.00)"},
        {stop(Side::Buy, 99.5), "a buy stop 99.50 would trigger at once (the market is 100.00)"},
        {stop(Side::Sell, 100.5), "a sell stop 100.50 would trigger at once (the market is 100.00)"},
        {stop(Side::Buy, 110.5), "stop 110.50 is 10.5% from the quote 100.00, beyond the 10% collar"},
        {stop(Side::Sell, 89.0), "stop 89.00 is 11.0% from the quote 100.00, beyond the 10% collar"},
        {stop(Side::Buy, 101.0, 101.5), ""},
        {stop(Side::Buy, 101.0, 101.0), ""},
        {stop(Side::Buy, 101.0, 100.5),
         "a buy stop-limit's limit 100.50 is below its stop 101.00"},
        {stop(Side::Sell, 99.0, 98.5), ""},
        {stop(Side::Sell, 99.0, 99.5), "a sell stop-limit's limit 99.50 is above its stop 99.00"},
        {stop(Side::Buy, 109.0, 111.0), "limit 111.00 is 11.0% from the quote 100.00, beyond the 10% collar"},
        {stop(Side::Buy, 101.0, std::nullopt, 1, std::nullopt), "no quote to check a stop against — wait for a quote"},
        {stop(Side::Buy, 101.0, std::nullopt, 9901), "value 1000001.00 is above the limit of 1000000 (risk.max_order_value)"},
        {stop(Side::Buy, 101.0, 102.0, 9900), "value 1009800.00 is above the limit of 1000000 (risk.max_order_value)"},
        {stop(Side::Buy, 101.0, std::nullopt, 9900), ""},
    };
    for (const Case& c : cases) {
        const auto r = check_order(c.ticket, RiskLimits{});
        // Each row is built by stop(), which sets stop_price, so the dereference has a value; -1
        // in the message marks a missing limit.
        EXPECT_EQ(r ? "" : r.error(), c.refusal) << *c.ticket.stop_price << " " << c.ticket.limit_price.value_or(-1);
    }
}

// A bracket's children against its entry: on their sides of it, within the collar around it.
TEST(OrderCheck, Brackets) {
    struct Case {
        Side side;
        double stop_loss, take_profit;
        std::string refusal;
    };
    // The entry is 100.00 in every row. A child level with the entry is refused, as the stop loss
    // at 100.00 shows. A stop loss of -1 is below a buy's entry but also far outside the collar;
    // the expected text shows that the check for a number above 0 comes first.
    const Case cases[] = {
        {Side::Buy, 99.0, 102.0, ""},
        {Side::Sell, 101.0, 98.0, ""},
        {Side::Buy, 100.0, 102.0, "a buy's stop loss 100.00 must be below its entry 100.00"},
        {Side::Buy, 99.0, 99.5, "a buy's take profit 99.50 must be above its entry 100.00"},
        {Side::Sell, 99.0, 98.0, "a sell's stop loss 99.00 must be above its entry 100.00"},
        {Side::Sell, 101.0, 100.5, "a sell's take profit 100.50 must be below its entry 100.00"},
        {Side::Buy, 89.0, 102.0, "stop loss 89.00 is 11.0% from the entry 100.00, beyond the 10% collar"},
        {Side::Buy, 99.0, 110.5, "take profit 110.50 is 10.5% from the entry 100.00, beyond the 10% collar"},
        {Side::Buy, -1.0, 102.0, "stop loss -1 is not a number above 0"},
    };
    for (const Case& c : cases) {
        const auto r = check_bracket(c.side, 100.0, c.stop_loss, c.take_profit, RiskLimits{});
        EXPECT_EQ(r ? "" : r.error(), c.refusal) << c.stop_loss << " " << c.take_profit;
    }
}

// Whole shares, or whole lots where the instrument trades in them, for every order, a closing one
// too; a half rounds down toward zero to them.
TEST(OrderCheck, WholeSharesOrLots) {
    struct Case {
        double quantity, lot;
        std::string refusal;
    };
    // The sum 0.1 + 0.2 is slightly more than 0.3 in binary, so whole lots have to be judged with
    // a small tolerance, not by an exact remainder.
    const Case cases[] = {
        {1.5, 1, "quantity 1.5 is not a whole number of shares"},
        {50.5, 0, "quantity 50.5 is not a whole number of shares"},  // no lot given: shares
        {0.1 + 0.2, 0.1, ""},  // three lots of 0.1, as a sum gives them
        {150, 100, "quantity 150 is not a whole number of lots of 100"},
        {200, 100, ""},
        {3, 1, ""},
    };
    for (const Case& c : cases) {
        // Closing lifts the size limits, as the first table shows, but not this rule, so both
        // settings expect the same text.
        for (bool closing : {false, true}) {
            OrderTicket t{c.quantity, false, 100.0, std::nullopt, 100.0, closing};
            t.lot = c.lot;
            const auto r = check_order(t, RiskLimits{});
            EXPECT_EQ(r ? "" : r.error(), c.refusal) << c.quantity << " in lots of " << c.lot;
        }
    }
    struct Half {
        double quantity, lot, rounded;
    };
    // Rounding goes toward zero, so -50.5 becomes -50 where a floor would give -51. A quantity
    // within a hair of a whole lot counts as that lot: 49.99999999999 becomes 50, not 49. Less
    // than one lot gives 0, and a lot of -1 leaves 7 as it is.
    const Half halves[] = {{50.5, 1, 50}, {-50.5, 1, -50}, {0.5, 1, 0}, {49.99999999999, 1, 50},
                           {75, 100, 0},  {150, 100, 100}, {0.35, 0.1, 0.3}, {7, -1, 7}};
    for (const Half& h : halves) {
        // The doubles are compared exactly: 0.35 holds three lots of 0.1, but a plain 3 * 0.1 is
        // not the double nearest 0.3 and would fail.
        EXPECT_EQ(round_down_to_lot(h.quantity, h.lot), h.rounded) << h.quantity << " in lots of " << h.lot;
    }
    EXPECT_EQ(fmt::format("{}", round_down_to_lot(0.35, 0.1)), "0.3") << "no 0.30000000000000004";
}

TEST(OrderCheck, PricesOnTheTick) {
    struct Case {
        double price, tick, rounded;
    };
    // Prices go to the nearest tick, up or down: 10.02 is 200.4 ticks of 0.05 and becomes 10.00,
    // 10.03 is 200.6 ticks and becomes 10.05. A tick of zero or less leaves the price unchanged.
    const Case cases[] = {
        {431.35 + 0.05, 0.01, 431.4}, {187.123, 0.01, 187.12}, {187.125001, 0.01, 187.13},
        {10.02, 0.05, 10.0},          {10.03, 0.05, 10.05},    {0.123456, 0.0001, 0.1235},
        {5.0, 0.0, 5.0},              {5.0, -0.01, 5.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(round_to_tick(c.price, c.tick), c.rounded) << c.price << " on " << c.tick;
    }
    // fmt prints the shortest digits that read back as the same double, so an error in the last
    // bit would show in the text.
    EXPECT_EQ(fmt::format("{}", round_to_tick(431.35 + 0.05, 0.01)), "431.4") << "no 431.40000000000003";
    // The fallback depends on the price: 0.5 gets a tick a hundred times finer than 431 does.
    EXPECT_EQ(fallback_tick(431.0), 0.01);
    EXPECT_EQ(fallback_tick(0.5), 0.0001);
}

}  // namespace
}  // namespace kesmarin
