// A position's value and unrealised P&L at its symbol's latest quote.

#include <gtest/gtest.h>

#include <cmath>

#include "trading/position_value.hpp"

namespace kesmarin::tui {
namespace {

// Two tables of positions go through value_of and position_cost, and each row is checked against
// figures worked out by hand. The first table pairs a position with a quote, or with none, and
// expects a mark, a market value and an unrealised P&L. The second needs no quote and expects the
// signed cost. Both feed in costs whose sign disagrees with the quantity, so a change to the sign
// rule should show in both.
TEST(PositionValue, LongAndShortWithAndWithoutAQuote) {
    auto position = [](double quantity, std::optional<double> cost, std::optional<double> basis) {
        Position p;
        p.symbol = "X";
        p.quantity = quantity;
        p.cost = cost;
        p.costBasis = basis;
        return p;
    };
    const PriceQuote last{10.0, 10.2, 10.1, std::nullopt, std::nullopt, "X"};
    // With no last price the mark is the midpoint: (10.0 + 10.2) / 2 = 10.1.
    const PriceQuote bid_ask{10.0, 10.2, std::nullopt, std::nullopt, std::nullopt, "X"};
    const PriceQuote bid_only{10.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "X"};
    struct Case {
        const char* what;
        Position p;
        // Null stands for no quote; otherwise it points at one of the locals above, which must
        // outlive the table.
        const PriceQuote* quote;
        std::optional<double> mark, value, unrealized;
    };
    // A short's cost comes negative from one server and positive from another: the P&L is the
    // same either way (25 short at 190.00 with the last at 190.20 loses 5.00, not 9,505.00).
    const PriceQuote aapl{190.1, 190.3, 190.2, std::nullopt, std::nullopt, "X"};
    // At 190.0, 159 short are worth -30,210, and less the exact cost of -30,401.14 that is a gain
    // of 191.14. The rounded basis would give 159 × 191.20 = 30,400.80 and a gain of 190.80.
    const PriceQuote at_190{189.99, 190.01, 190.0, std::nullopt, std::nullopt, "X"};
    const Case cases[] = {
        {"long at the last", position(100, 950, 9.5), &last, 10.1, 1010, 60},
        {"short at the last", position(-100, -1050, 10.5), &last, 10.1, -1010, 40},
        {"short losing", position(-100, -950, 9.5), &last, 10.1, -1010, -60},
        {"short, cost given positive", position(-25, 4750, 190.0), &aapl, 190.2, -4755, -5},
        {"short, cost given negative", position(-25, -4750, 190.0), &aapl, 190.2, -4755, -5},
        {"long, cost given negative", position(25, -4750, 190.0), &aapl, 190.2, 4755, 5},
        {"between bid and ask", position(100, 950, 9.5), &bid_ask, 10.1, 1010, 60},
        {"one side only", position(100, 950, 9.5), &bid_only, 10.0, 1000, 50},
        {"no cost basis, only a cost", position(-10, 105, std::nullopt), &last, 10.1, -101, 4},
        // 159 short at 191.2021...: the basis comes rounded to 191.20, the cost exact.
        {"short of 159, basis rounded", position(-159, -30401.14, 191.20), &at_190, 190.0, -30210, 191.14},
        {"long of 159, basis rounded", position(159, 30401.14, 191.20), &at_190, 190.0, 30210, -191.14},
        {"no cost at all", position(10, std::nullopt, std::nullopt), &last, 10.1, 101, std::nullopt},
        {"no quote", position(100, 950, 9.5), nullptr, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const PositionValue v = value_of(c.p, c.quote);
        auto near = [](std::optional<double> got, std::optional<double> want) {
            // Both must be set or both empty; the !got test comes before the dereference, so two
            // empties match. The tolerance absorbs binary rounding in products such as 100 × 10.1.
            return got.has_value() == want.has_value() && (!got || std::abs(*got - *want) < 1e-9);
        };
        EXPECT_TRUE(near(v.mark, c.mark)) << c.what;
        EXPECT_TRUE(near(v.market_value, c.value)) << c.what;
        EXPECT_TRUE(near(v.unrealized, c.unrealized)) << c.what;
    }
}

// The Cost column is the server's cost, with one sign convention whatever the server's.
TEST(PositionValue, CostIsSignedLikeThePosition) {
    auto position = [](std::optional<double> quantity, std::optional<double> cost, std::optional<double> basis) {
        Position p;
        p.quantity = quantity;
        p.cost = cost;
        p.costBasis = basis;
        return p;
    };
    struct Case {
        const char* what;
        Position p;
        std::optional<double> cost;
    };
    // A cost of 0 counts as not given when there is a basis: 10 × 190.0 = 1,900.
    const Case cases[] = {
        {"short, positive cost", position(-25, 4750, 190.0), -4750},
        {"short, negative cost", position(-25, -4750, 190.0), -4750},
        {"long", position(25, 4750, 190.0), 4750},
        {"no basis: the cost, signed as the position", position(-25, 4750, std::nullopt), -4750},
        {"the cost, not the rounded basis", position(-159, -30401.14, 191.20), -30401.14},
        {"a cost of 0 beside a basis", position(10, 0, 190.0), 1900},
        {"no cost: quantity × basis", position(-10, std::nullopt, 190.0), -1900},
        {"neither", position(25, std::nullopt, std::nullopt), std::nullopt},
    };
    // The comparison is exact, without a tolerance, and an empty optional equals only another
    // empty one.
    for (const Case& c : cases) EXPECT_EQ(position_cost(c.p), c.cost) << c.what;
}

}  // namespace
}  // namespace kesmarin::tui
