// When a close is seen through: only what can be the close's own outcome ends it, never a fill of
// another order of the same position while the close is on its way.

#include <chrono>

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
    note_close_answered(app.trading, identity);  // accepted without an order
    EXPECT_EQ(refusal(), "a close of AAPL is already in flight");
    app.state.positions[0].quantity = 40;
    EXPECT_EQ(refusal(), "");

    note_close_sent(app.trading, app.state.positions[0]);
    app.state.positions.clear();
    forget_settled_closes(app);
    EXPECT_TRUE(app.trading.closes_in_flight.empty()) << "the position went";
}

// Long 99, a close of it to a slow broker whose answer never came, and a buy of 1 filled meanwhile.
// The close may still be working: it stays in flight until its order shows up (by its client
// reference), then is followed as any named order; without it, until the wait for it ends.
TEST_F(ClosesInFlight, AnUnknownOutcomeIsNoAnswerUntilItsOrderShowsUpOrTheWaitEnds) {
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    note_close_unknown(app.trading, identity, "kt-a-33", later);
    app.state.positions[0].quantity = 100;
    app.state.session_orders.merge(order("1032").instrument("AAPL").side("BUY").client_ref("kt-a-32").status("FILLED"));
    EXPECT_EQ(refusal(), "a close of AAPL is already in flight") << "another order's fill moved the position";
    app.state.session_orders.merge(order("1033").instrument("AAPL").side("SELL").client_ref("kt-a-33").status("WORKING"));
    EXPECT_EQ(refusal(), "") << "its order is listed: a second close cancels it before it sends";

    note_close_sent(app.trading, app.state.positions[0]);
    note_close_unknown(app.trading, identity, "kt-a-34", later);
    EXPECT_EQ(refusal(), "a close of AAPL is already in flight");
    note_close_unknown(app.trading, identity, "kt-a-34", std::chrono::steady_clock::now() - std::chrono::seconds(1));
    EXPECT_EQ(refusal(), "") << "the wait for it ended with nothing seen";

    note_close_sent(app.trading, app.state.positions[0]);
    note_close_unknown(app.trading, identity, "kt-a-35", later);
    app.state.positions.clear();
    forget_settled_closes(app);
    EXPECT_TRUE(app.trading.closes_in_flight.empty()) << "the position went";
}

}  // namespace
}  // namespace kesmarin::tui
