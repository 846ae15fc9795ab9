// A position's value and unrealised P&L at its symbol's latest quote.

#include <gtest/gtest.h>

#include <cmath>

#include "trading/position_value.hpp"

namespace kesmarin::tui {
namespace {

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
    const PriceQuote bid_ask{10.0, 10.2, std::nullopt, std::nullopt, std::nullopt, "X"};
    const PriceQuote bid_only{10.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "X"};
    struct Case {
        const char* what;
        Position p;
        const PriceQuote* quote;
        std::optional<double> mark, value, unrealized;
    };
    const Case cases[] = {
        {"long at the last", position(100, 950, 9.5), &last, 10.1, 1010, 60},
        {"short at the last", position(-100, -1050, 10.5), &last, 10.1, -1010, 40},
        {"short losing", position(-100, -950, 9.5), &last, 10.1, -1010, -60},
        {"between bid and ask", position(100, 950, 9.5), &bid_ask, 10.1, 1010, 60},
        {"one side only", position(100, 950, 9.5), &bid_only, 10.0, 1000, 50},
        {"cost from the basis", position(-10, std::nullopt, 10.5), &last, 10.1, -101, 4},
        {"no cost at all", position(10, std::nullopt, std::nullopt), &last, 10.1, 101, std::nullopt},
        {"no quote", position(100, 950, 9.5), nullptr, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const PositionValue v = value_of(c.p, c.quote);
        auto near = [](std::optional<double> got, std::optional<double> want) {
            return got.has_value() == want.has_value() && (!got || std::abs(*got - *want) < 1e-9);
        };
        EXPECT_TRUE(near(v.mark, c.mark)) << c.what;
        EXPECT_TRUE(near(v.market_value, c.value)) << c.what;
        EXPECT_TRUE(near(v.unrealized, c.unrealized)) << c.what;
    }
}

}  // namespace
}  // namespace kesmarin::tui
