// The panic keys against a scripted broker: what each asks, what it sends, and in which order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/commands.hpp"
#include "popups/confirmation.hpp"
#include "trading/order_sending.hpp"
#include "trading/orders_on_their_way.hpp"
#include "trading/panic.hpp"
#include "support/builders.hpp"
#include "support/lanes.hpp"
#include "support/scripted_broker.hpp"

namespace kesmarin::tui {
namespace {

using kesmarin::testing::account;
using kesmarin::testing::order;
using kesmarin::testing::position;
using kesmarin::testing::ScriptedHandle;
using term::KeyEvent;
using Pair = std::pair<std::string, std::string>;

struct PanicKeys : ::testing::Test {
    App app{Config{}};
    std::shared_ptr<ScriptedHandle> broker = std::make_shared<ScriptedHandle>();

    void SetUp() override {
        kesmarin::testing::attach_lanes(app, broker);
        app.state.current_account = account("A1", true);
        app.state.positions = {position("AAPL").quantity(100).uid("u1"), position("TSLA").quantity(-50).uid("u2"),
                               position("FLAT").quantity(0).uid("u3")};
        app.state.session_orders.merge({order("S1").instrument("AAPL").side("SELL").status("WORKING"),
                                        order("B2").instrument("MSFT").side("BUY").status("WORKING"),
                                        order("D3").instrument("AAPL").status("COMPLETED")});
    }
    void press(char c) {
        normal_key(app, build_session_view(app), KeyEvent::of(c));
        kesmarin::testing::finish_calls(app);
    }
    void answer(char c) {
        confirmation_key(app, KeyEvent::of(c));
        kesmarin::testing::finish_calls(app);
    }
    void set_status(const std::string& key, const char* status) {
        Order o = *app.state.session_orders.find(key);
        o.status = status;
        app.state.session_orders.merge(o);
    }
    void confirm_cancel(const std::string& key) { set_status(key, "CANCELLED"); }
    void cancel_with_x(const std::string& key) {
        app.screen.focus = Focus::Orders;
        app.screen.selected_order_key = key;
        SessionView view = build_session_view(app);
        keep_selections(app, view);
        press('x');
        ASSERT_THAT(broker->cancelled, ::testing::ElementsAre(Pair{"A1", key})) << app.line.text;
    }
};

TEST_F(PanicKeys, CancelAllAsksThenCancelsEveryWorkingOrderOfTheAccount) {
    press('K');
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "Cancel all 2 working orders on A1?");
    answer('n');
    EXPECT_TRUE(broker->cancelled.empty());
    press('K');
    answer('y');
    EXPECT_THAT(broker->cancelled, ::testing::UnorderedElementsAre(Pair{"A1", "B2"}, Pair{"A1", "S1"}))
        << "the cancel lane runs them side by side, in any order";
    EXPECT_EQ(app.line.text, "Cancel all on A1: 2 cancels sent");
    EXPECT_TRUE(broker->closed.empty()) << "cancel all closes nothing";
    // Then what the broker confirmed: each cancel is followed to its order's end.
    confirm_cancel("B2");
    EXPECT_FALSE(advance_flatten(app)) << "still waiting for S1";
    // The time is a parameter: now plus the whole wait lies at or past the deadline set when the
    // question was answered, so the wait ends without a sleep.
    EXPECT_TRUE(advance_flatten(app, std::chrono::steady_clock::now() + app.trading.safety.flatten_wait));
    EXPECT_EQ(app.line.text, "Cancel all on A1: 1 of 2 cancels confirmed; not confirmed: S1 (AAPL)");
    EXPECT_TRUE(broker->closed.empty()) << "and still closes nothing";
    // Puts B2 back to work, so the next K has something to ask about.
    set_status("B2", "WORKING");

    press('K');
    // The account changes while the question about A1 is open. The answer must then be refused,
    // not applied to A2.
    app.state.current_account = account("A2", true);
    answer('y');
    EXPECT_EQ(app.line.text, "Refused: the account changed since the question");
    EXPECT_EQ(broker->cancelled.size(), 2u) << "never another account";

    // With all three at their end no question is asked at all, and the mode stays Normal.
    for (const char* key : {"S1", "B2", "D3"}) confirm_cancel(key);
    press('K');
    EXPECT_EQ(app.screen.mode, Mode::Normal);
    EXPECT_EQ(app.line.text, "No working orders on A2");
}

TEST_F(PanicKeys, FlattenClosesOnlyOnceTheCancelsAreConfirmed) {
    press('F');
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "Flatten A1: cancel 2 working orders, then close 2 positions?");
    answer('y');
    EXPECT_EQ(broker->cancelled.size(), 2u);
    EXPECT_TRUE(broker->closed.empty()) << "no close while a resting sell may still be there";
    EXPECT_EQ(app.line.text, "Flatten A1: waiting for 2 cancels to be confirmed…");
    // A deadline exists while cancels are waited for; it must be gone once the closes are sent, as
    // checked further down.
    EXPECT_TRUE(flatten_deadline(app.trading));

    confirm_cancel("S1");
    // MSFT has no position to close, yet its cancel is waited for as well: the closes go out
    // together.
    EXPECT_FALSE(advance_flatten(app));
    EXPECT_TRUE(broker->closed.empty());
    confirm_cancel("B2");
    app.state.positions[0].quantity = 60;  // a partial fill before the cancel: closed as it now stands
    // True means that the flatten is over. The closes are then queued, and `finish_calls` must run
    // before the broker has them.
    EXPECT_TRUE(advance_flatten(app));
    kesmarin::testing::finish_calls(app);
    EXPECT_THAT(broker->closed, ::testing::UnorderedElementsAre(Pair{"u1", "AAPL"}, Pair{"u2", "TSLA"}));
    EXPECT_EQ(app.line.text, "Flatten A1: 2 cancels confirmed; closing AAPL, TSLA");
    EXPECT_FALSE(app.trading.flatten);
    EXPECT_FALSE(flatten_deadline(app.trading));

    // Pressed again at once: the closes are in flight, so nothing is sent twice.
    press('F');
    // The broker has not reported the positions as closed, so both are still listed. What stops a
    // second close is the record of those already sent.
    answer('y');
    EXPECT_EQ(broker->closed.size(), 2u);
    EXPECT_EQ(app.line.text, "Flatten A1: already closing: AAPL, TSLA");
}

// x on the resting sell, then F: its cancel is already on its way, so the flatten waits for it
// without sending it again, and closes only once it is confirmed.
TEST_F(PanicKeys, AFlattenWaitsForACancelAlreadyInFlightWithoutSendingItAgain) {
    cancel_with_x("S1");
    press('F');
    answer('y');
    EXPECT_THAT(broker->cancelled, ::testing::UnorderedElementsAre(Pair{"A1", "S1"}, Pair{"A1", "B2"}));
    EXPECT_EQ(app.line.text, "Flatten A1: waiting for 2 cancels to be confirmed…");
    confirm_cancel("B2");
    EXPECT_FALSE(advance_flatten(app)) << "S1's cancel, sent by x, is waited for too";
    EXPECT_TRUE(broker->closed.empty());
    confirm_cancel("S1");
    EXPECT_TRUE(advance_flatten(app));
    kesmarin::testing::finish_calls(app);
    EXPECT_EQ(broker->closed.size(), 2u);
}

// x on the resting sell, then K: only the other cancel goes, and the line says why.
TEST_F(PanicKeys, CancelAllSendsNoCancelAlreadyInFlight) {
    cancel_with_x("S1");
    press('K');
    answer('y');
    EXPECT_THAT(broker->cancelled, ::testing::UnorderedElementsAre(Pair{"A1", "S1"}, Pair{"A1", "B2"}));
    EXPECT_EQ(app.line.text, "Cancel all on A1: 1 cancel sent, 1 already on its way");
    press('K');
    EXPECT_EQ(app.screen.mode, Mode::Normal) << "nothing left to ask about";
    EXPECT_EQ(app.line.text, "Cancel all on A1: 2 cancels already sent — waiting for the broker");
    EXPECT_EQ(broker->cancelled.size(), 2u);
}

// Sells of AAPL sent just before F and not listed yet would fill beside its close: the flatten
// waits for them, cancels the one listed meanwhile, and keeps AAPL open while the other is still
// on its way when the wait ends.
TEST_F(PanicKeys, FlattenWaitsForOrdersStillOnTheirWayAndCancelsThemToo) {
    const auto sell = [](const char* ref) {
        return OrderRequest{.account = "A1", .symbol = "AAPL", .side = Side::Sell, .quantity = 5, .client_ref = ref};
    };
    // The handle of the first request is kept to report its answer later. That of r2 is dropped,
    // as r2 stays unanswered through the whole test.
    const auto first = note_order_on_its_way(app, sell("r1"));
    (void)note_order_on_its_way(app, sell("r2"));
    press('F');
    answer('y');
    confirm_cancel("S1");
    confirm_cancel("B2");
    EXPECT_FALSE(advance_flatten(app)) << "two sells are on their way";

    const Order listed = order("O9").instrument("AAPL").side("SELL").status("WORKING").client_ref("r1");
    // The update, which carries the client_ref r1, is followed first, then merged into the book,
    // and then the request is marked as answered with O9. The flatten can so see that the order on
    // its way and O9 are one and the same.
    follow_order_updates(app, {listed});
    app.state.session_orders.merge(listed);
    note_order_answered(app, first, "O9");
    // This call still reports waiting, but it also queues the cancel of O9, which `finish_calls`
    // then runs.
    EXPECT_FALSE(advance_flatten(app));
    kesmarin::testing::finish_calls(app);
    EXPECT_THAT(broker->cancelled, ::testing::Contains(Pair{"A1", "O9"})) << "listed after F, cancelled all the same";
    confirm_cancel("O9");
    EXPECT_FALSE(advance_flatten(app)) << "r2 is still on its way";
    EXPECT_TRUE(broker->closed.empty());

    // Why AAPL stays open: closing the 100 shares and then having r2 fill would sell 5 more than
    // are held and leave the account short. The three confirmed cancels are S1, B2 and O9.
    EXPECT_TRUE(advance_flatten(app, std::chrono::steady_clock::now() + app.trading.safety.flatten_wait));
    kesmarin::testing::finish_calls(app);
    EXPECT_THAT(broker->closed, ::testing::ElementsAre(Pair{"u2", "TSLA"}));
    EXPECT_EQ(app.line.text, "Flatten A1: 3 cancels confirmed; closing TSLA; NOT closed (an order still on its way): AAPL");
}

TEST_F(PanicKeys, AnUnconfirmedCancelKeepsItsSymbolOpenAndSaysSo) {
    press('F');
    answer('y');
    confirm_cancel("B2");  // MSFT's cancel is confirmed; AAPL's resting sell is not
    EXPECT_FALSE(advance_flatten(app)) << "still within the wait";
    // The wait ends with S1 unconfirmed. That holds back AAPL alone; TSLA has no order in doubt
    // and is closed.
    EXPECT_TRUE(advance_flatten(app, std::chrono::steady_clock::now() + app.trading.safety.flatten_wait));
    kesmarin::testing::finish_calls(app);
    EXPECT_THAT(broker->closed, ::testing::ElementsAre(Pair{"u2", "TSLA"}));
    EXPECT_EQ(app.line.text, "Flatten A1: 1 of 2 cancels confirmed; closing TSLA; NOT closed (cancel not confirmed): AAPL");
}

// Only what the broker lists as working on the account now is cancelled, each under the account
// the order names: a row in doubt since a reconnect, or of another account, is left alone.
TEST_F(PanicKeys, CancelAllActsOnlyOnOrdersTheBrokerListsOnTheAccountNow) {
    // P9 belongs to another account and U4 is put in doubt below, so of the working rows B2 and S1
    // are left, the 2 in the question.
    app.state.session_orders.merge({order("P9").account("P").instrument("IBM").status("WORKING"),
                                    order("U4").instrument("AMD").status("WORKING"),
                                    order("S1").account("A1").instrument("AAPL").side("SELL").status("WORKING")});
    app.trading.recheck.unknown.insert("U4");
    press('K');
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, "Cancel all 2 working orders on A1?");
    answer('y');
    EXPECT_THAT(broker->cancelled, ::testing::UnorderedElementsAre(Pair{"A1", "B2"}, Pair{"A1", "S1"}));
}

TEST_F(PanicKeys, FlattenStopsWhenTheAccountChanges) {
    press('F');
    answer('y');
    app.state.current_account = account("A2", true);
    // True although no cancel was confirmed: the change of account ends the flatten at once
    // instead of letting it wait for its deadline.
    EXPECT_TRUE(advance_flatten(app));
    EXPECT_EQ(app.line.text, "Flatten A1 stopped: the account changed — nothing closed");
    EXPECT_TRUE(broker->closed.empty());

    app.state.session_orders.clear();
    app.state.positions.clear();
    press('F');
    EXPECT_EQ(app.screen.mode, Mode::Normal);
    EXPECT_EQ(app.line.text, "Nothing to flatten on A2");
    // The lists are empty as well by now, so the text shows that the missing connection is
    // reported before the lack of orders.
    app.connection.reset();
    press('K');
    EXPECT_EQ(app.line.text, "Not connected — press c to connect");
}

}  // namespace
}  // namespace kesmarin::tui
