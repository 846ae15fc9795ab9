// The connection state: the badge, what each state lets out, and the last known picture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/commands.hpp"
#include "session/connection_state.hpp"
#include "screen/render.hpp"
#include "screen/session_view.hpp"
#include "support/builders.hpp"
#include "support/lanes.hpp"
#include "support/scripted_broker.hpp"

namespace kesmarin::tui {
namespace {

using ::testing::HasSubstr;
using kesmarin::testing::position;
using kesmarin::testing::ScriptedHandle;
using term::KeyEvent;
using LinkState = BrokerEvent::Link::State;

// Presses keys against an App backed by a scripted broker and renders its screen, to check how
// each connection state limits what is sent and how it is shown. SetUp gives the App one position,
// one quote and one working order, with row 0 selected in both tables, so the buy and cancel keys
// have something to act on. The tests then overwrite the link or the whole connection state, press
// keys through the normal key handler, and read the broker's records, the status line or the drawn
// text.
struct ConnectionStates : ::testing::Test {
    App app{Config{}};
    std::shared_ptr<ScriptedHandle> broker = std::make_shared<ScriptedHandle>();

    void SetUp() override {
        kesmarin::testing::attach_lanes(app, broker);
        app.config.hotkeys = {{"Shift+!", "limit_buy", 1.0, std::nullopt}};
        app.state.current_account = kesmarin::testing::account("A1", true);
        app.state.positions = {position("AAPL").quantity(5).uid("u1")};
        app.state.quotes["AAPL"] = {189.5, 189.6, 190.0, std::nullopt, std::nullopt, "AAPL"};
        Order working;
        working.orderId = "W1";
        working.instrument = "AAPL";
        working.status = "WORKING";
        app.state.session_orders.merge(working);
        app.screen.positions_table.selected = 0;
        app.screen.orders_table.selected = 0;
    }
    // The view is built anew for each key because the tests change app between presses.
    // finish_calls comes last so that callers can check the broker's records straight away.
    void press(KeyEvent k) {
        normal_key(app, build_session_view(app), k);
        kesmarin::testing::finish_calls(app);
    }
    void buy() {
        app.screen.focus = Focus::Positions;
        // Matches the Shift+! limit_buy entry that SetUp puts in the hotkeys; without that entry
        // no order would go out even on a live link.
        press(KeyEvent::of('!', {.shift = true}));
    }
    void cancel() {
        app.screen.focus = Focus::Orders;
        press(KeyEvent::of('x'));
    }
};

// What goes out in each state: a stale link still takes cancels, a lost one takes nothing, and
// every refused key says why.
TEST_F(ConnectionStates, EachStateLetsOutWhatItShould) {
    struct Case {
        const char* name;
        LinkState link;
        bool session_lost;
        ConnectionState state;
        std::string buy_line;  // empty: the order goes out
        bool cancel_goes;
    };
    // Two rows end in Lost by different routes: in one only the link is lost and the session is
    // kept, in the other the session itself is gone. The lines differ because only the second
    // needs the user to press c.
    const Case cases[] = {
        {"live", LinkState::Live, false, ConnectionState::Connected, "", true},
        {"stale", LinkState::Stale, false, ConnectionState::Stale,
         "Order not sent: the connection is stale (no answer from TWS for 9 s) — cancels still go", true},
        {"TWS cut off", LinkState::Lost, false, ConnectionState::Lost,
         "Nothing sent: no answer from TWS for 9 s — TWS reconnects by itself", false},
        {"session lost", LinkState::Lost, true, ConnectionState::Lost,
         "Nothing sent: the connection is lost — press c to reconnect", false},
    };
    for (const Case& c : cases) {
        // gtest has already run SetUp once. Running it again puts the link and the order W1 back,
        // but app and broker are the same objects for all cases, so the records below are cleared
        // by hand to make each count start at 0.
        SetUp();
        app.trading.forget_session();  // each case a session of its own: no cancel of W1 in flight
        broker->placed.clear();
        broker->cancelled.clear();
        app.connection.connected()->link = {c.link, c.link == LinkState::Live ? "" : "no answer from TWS for 9 s"};
        // Must follow the line above: emplace destroys the connected state, and connected() would
        // then have no link to set.
        if (c.session_lost) app.connection.now.emplace<Lost>();
        EXPECT_EQ(connection_state(app.connection), c.state) << c.name;
        buy();
        if (c.buy_line.empty()) {
            EXPECT_EQ(broker->placed.size(), 1u) << c.name;
        } else {
            EXPECT_TRUE(broker->placed.empty()) << c.name;
            // Read before cancel(), which can put its own text on the same status line.
            EXPECT_EQ(app.line.text, c.buy_line) << c.name;
        }
        cancel();
        EXPECT_EQ(broker->cancelled.size(), c.cancel_goes ? 1u : 0u) << c.name;
    }
}

TEST_F(ConnectionStates, RefreshSaysWhatItDid) {
    app.connection.now.emplace<Lost>();
    press(KeyEvent::of('r'));
    EXPECT_EQ(app.line.text, "Refresh failed: the connection is lost");
    app.connection.now.emplace<Disconnected>();
    press(KeyEvent::of('r'));
    EXPECT_EQ(app.line.text, "Refresh failed: not connected");
    EXPECT_FALSE(app.state.positions.empty()) << "a failed refresh replaces nothing";
}

// The badge, and the figures kept on screen after a loss: marked as last known, the quote aged.
TEST_F(ConnectionStates, TheScreenMarksWhatIsNoLongerLive) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 57));
    FixedClock clock(now);
    app.seams.clock = &clock;
    app.connection.broker_name = "dxtrade";
    app.screen.active_symbol = "AAPL";
    // With the clock fixed at now, a quote stamped 12 seconds earlier must read exactly "12 s
    // old".
    app.feed.quote_times["AAPL"] = now - std::chrono::seconds(12);
    auto screen = [&] {
        term::Buffer buf({0, 0, 120, 30});
        render(app, buf);
        std::string text;
        // The newline after each row keeps a substring check from matching text that runs from the
        // end of one row into the next.
        for (std::uint16_t y = 0; y < 30; ++y) text += buf.row_text(y) + "\n";
        return text;
    };
    std::string live = screen();
    EXPECT_THAT(live, HasSubstr(" CONNECTED "));
    EXPECT_THAT(live, HasSubstr("12 s old")) << "a quiet symbol's quote shows its age";
    EXPECT_THAT(live, Not(HasSubstr("last known")));

    app.connection.connected()->link = {LinkState::Stale, "no answer for 14 s"};
    std::string stale = screen();
    EXPECT_THAT(stale, HasSubstr(" STALE "));
    EXPECT_THAT(stale, HasSubstr("Positions (1) — Tab:switch last known"));
    EXPECT_THAT(stale, HasSubstr("STALE  "));
    app.screen.level2_shown = true;
    app.state.level2.follow("AAPL");
    EXPECT_THAT(screen(), HasSubstr("Level 2 AAPL — l:hide last known")) << "the book no longer moves";
    // Hidden again so that the lost screen below is drawn with the same panels as the live one.
    app.screen.level2_shown = false;

    app.connection.now.emplace<Lost>();
    std::string lost = screen();
    EXPECT_THAT(lost, HasSubstr(" LOST "));
    EXPECT_THAT(lost, HasSubstr("Orders (1) last known"));
    EXPECT_THAT(lost, HasSubstr("AAPL")) << "the last known positions stay";

    // The attempt is held inside Lost, so lost() is usable here only because the state was
    // replaced above.
    app.connection.lost()->attempt.emplace(kesmarin::testing::unanswered_attempt());
    EXPECT_THAT(screen(), HasSubstr(" CONNECTING… "));
    EXPECT_THAT(screen(), HasSubstr("last known")) << "until the new session's picture replaces it";
}

}  // namespace
}  // namespace kesmarin::tui
