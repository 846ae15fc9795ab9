// When a close is seen through: only what can be the close's own outcome ends it, never a fill of
// another order of the same position while the close is on its way.

#include <gtest/gtest.h>

#include "screen/session_view.hpp"
#include "support/builders.hpp"
#include "trading/closes_in_flight.hpp"

namespace kesmarin::tui {
namespace {

using kesmarin::testing::order;
using kesmarin::testing::position;

struct ClosesInFlight : ::testing::Test {
    App app{Config{}};
    std::string identity;

    void SetUp() override {
        app.state.positions = {position("AAPL").quantity(99).uid("u1")};
        identity = position_identity(app.state.positions[0]);
        note_close_sent(app.trading, app.state.positions[0]);
    }
    std::string refusal() { return close_refusal(app, app.state.positions[0]); }
};

// Long 99 with a close of 99 sent to a slow broker; a buy of 1 fills meanwhile (100). Closing the
// 100 now would leave the first close's 99 to take the account short.
TEST_F(ClosesInFlight, AnotherFillDoesNotSeeACloseThroughBeforeItsOrderIsListed) {
    app.state.positions[0].quantity = 100;
    EXPECT_EQ(refusal(), "a close of AAPL is already in flight") << "the broker has not answered";
    note_close_order(app.trading, identity, "1018");
    EXPECT_EQ(refusal(), "a close of AAPL is already in flight") << "its order is named but not listed";
    app.state.session_orders.merge(order("1018").instrument("AAPL").side("SELL").status("WORKING"));
    EXPECT_EQ(refusal(), "") << "listed: a second close cancels it before it sends";
}

TEST_F(ClosesInFlight, ItsOrdersEndOrTheQuantityAloneWhenNoOrderIsNamed) {
    note_close_order(app.trading, identity, "1018");
    app.state.session_orders.merge(order("1018").instrument("AAPL").side("SELL").status("WORKING"));
    EXPECT_EQ(refusal(), "a close of AAPL is already in flight") << "working, the position as it was";
    app.state.session_orders.merge(order("1018").instrument("AAPL").side("SELL").status("CANCELLED"));
    EXPECT_EQ(refusal(), "") << "its order ended unfilled";

    note_close_sent(app.trading, app.state.positions[0]);
    note_close_answered(app.trading, identity);  // accepted without an order, or its outcome unknown
    EXPECT_EQ(refusal(), "a close of AAPL is already in flight");
    app.state.positions[0].quantity = 40;
    EXPECT_EQ(refusal(), "");

    note_close_sent(app.trading, app.state.positions[0]);
    app.state.positions.clear();
    forget_settled_closes(app);
    EXPECT_TRUE(app.trading.closes_in_flight.empty()) << "the position went";
}

}  // namespace
}  // namespace kesmarin::tui
