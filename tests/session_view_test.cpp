// The session view: what the rows under the cursor and the active symbol are, and the rules it
// gathers in one place.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screen/session_view.hpp"
#include "support/builders.hpp"

namespace kesmarin::tui {
namespace {

using kesmarin::testing::order;
using kesmarin::testing::position;

// Sorted newest first the orders come out as 2, 1, 3, so order row 0 is NVDA, row 1 is MSFT and
// row 2 has no instrument. NVDA alone has a quote.
App app_with_rows() {
    App app{Config{}};
    app.state.positions = {position("AAPL"), position(std::nullopt).key("9", "TSLA-P")};
    app.state.session_orders.merge(order("1").instrument("MSFT").time("2026-12-15T10:00:00Z"));
    app.state.session_orders.merge(order("2").instrument("NVDA").time("2026-12-15T11:00:00Z"));
    app.state.session_orders.merge(order("3").time("2026-12-15T09:00:00Z"));  // no instrument
    app.state.quotes["NVDA"] = kesmarin::testing::quote("NVDA", 10.0, 10.5);
    return app;
}

TEST(SessionView, TheCursorPicksTheRowAndTheActiveSymbol) {
    struct Case {
        bool orders_focused;
        std::optional<std::size_t> position_row, order_row;
        std::optional<std::string> previously_active;
        std::optional<std::string> cursor, active;
    };
    const Case cases[] = {
        {false, 0, std::nullopt, std::nullopt, "AAPL", "AAPL"},
        {false, std::nullopt, 0, "AAPL", std::nullopt, "AAPL"},  // nothing under the cursor: keep the last
        {false, 1, std::nullopt, "AAPL", std::nullopt, "AAPL"},  // a position without a symbol
        {false, 7, std::nullopt, "AAPL", std::nullopt, "AAPL"},  // past the end
        {true, 0, 0, "AAPL", "NVDA", "NVDA"},                    // newest first
        {true, 0, 1, std::nullopt, "MSFT", "MSFT"},
        {true, 0, 2, "MSFT", std::nullopt, "MSFT"},  // an order without an instrument
    };
    for (const Case& c : cases) {
        // A fresh app for each case: the symbol active before is an input here and must not leak
        // in from the previous case.
        App app = app_with_rows();
        // Both tables may hold a selection at once; the focus decides which one counts. With
        // position row 0 and order row 0 both set and the orders focused, the answer is NVDA, not
        // AAPL.
        app.screen.focus = c.orders_focused ? Focus::Orders : Focus::Positions;
        app.screen.positions_table.selected = c.position_row;
        app.screen.orders_table.selected = c.order_row;
        app.screen.active_symbol = c.previously_active;
        const SessionView v = build_session_view(app);
        SCOPED_TRACE(::testing::Message() << c.orders_focused << " " << c.position_row.value_or(99) << " "
                                        << c.order_row.value_or(99));
        EXPECT_EQ(v.cursor_symbol, c.cursor);
        EXPECT_EQ(v.active_symbol, c.active);
        // No quote exists for AAPL or MSFT, so the pointer must be null whenever one of them is
        // active.
        EXPECT_EQ(v.active_quote != nullptr, c.active == "NVDA");
        ASSERT_EQ(v.orders.size(), 3u);
        EXPECT_EQ(v.orders[0]->get<&Order::orderChainId>(), "2");
        // Index 3 is one past the last of three rows and must give null, not a read out of bounds.
        EXPECT_EQ(v.order_at(3), nullptr);
    }
}

TEST(SessionView, ReferencePriceAndPositionNames) {
    using Q = PriceQuote;
    struct Case {
        Q quote;
        Side side;
        std::optional<double> expected;
    };
    // The prices are bid, ask and last. A buy takes the ask and a sell the bid; when that side is
    // missing the last price stands in, so a buy with bid 1.0, no ask and last 1.5 gives 1.5.
    const Case cases[] = {
        {{1.0, 2.0, 1.5}, Side::Buy, 2.0},          {{1.0, 2.0, 1.5}, Side::Sell, 1.0},
        {{1.0, std::nullopt, 1.5}, Side::Buy, 1.5}, {{std::nullopt, 2.0, 1.5}, Side::Sell, 1.5},
        {{}, Side::Buy, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(reference_price(c.quote, c.side), c.expected);
    EXPECT_EQ(reference_price(AppState{}, "AAPL", Side::Buy), std::nullopt) << "no quote at all";

    // With every name present the symbol and the uid win; the key's second part is the fallback
    // for both.
    const Position both = position("AAPL").uid("u1").key("11", "AAPL-P");
    const Position key_only = position(std::nullopt).key("11", "AAPL-P");
    const Position bare = position(std::nullopt);
    EXPECT_EQ(position_symbol(both), "AAPL");
    EXPECT_EQ(position_code(both), "u1");
    EXPECT_EQ(position_symbol(key_only), "AAPL-P");
    EXPECT_EQ(position_code(key_only), "AAPL-P");
    EXPECT_EQ(position_symbol(bare), "");
    EXPECT_EQ(position_code(bare), "");
}

}  // namespace
}  // namespace kesmarin::tui
