// TWS holding the configured client id (326): the retries are said, and once another id is taken
// the orders of the old one stay listed but are neither cancelled nor changed from here, nor
// counted by cancel-all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screen/render.hpp"
#include "screen/session_view.hpp"
#include "support/app_on_tws_sim.hpp"
#include "support/screen.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Both tests connect through the real key and connector with a simulator that reports the
// configured client id as held, so they build the simulator and the seams by hand instead of
// calling the fixture's connect.
struct IbClientIdInUse : kesmarin::testing::AppOnTwsSim {
    // Searches the whole log, since later lines may have replaced the one on screen. The text must
    // match in full, prefix included.
    bool ever_said(std::string_view words) const {
        return std::ranges::any_of(app.line.log.lines(), [&](const auto& l) { return l.text == words; });
    }
    // Draws the whole program into a 160 by 40 buffer and returns the first row where the id
    // directly follows a cell border and ends at a space, so 901 does not match 9010. Empty if no
    // row matches.
    std::string row_of(std::string_view id) {
        term::Buffer screen({0, 0, 160, 40});
        render(app, screen);
        for (const std::string& row : kesmarin::testing::rows_of(screen, {0, 0, 160, 40})) {
            if (row.find(std::string("│") + std::string(id) + " ") != std::string::npos) return row;
        }
        return {};
    }
};

TEST_F(IbClientIdInUse, TheRetriesAreSaidAndTheOldIdsOrdersAreNotActedOnFromHere) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["faults"]["clientIdsHeld"] = {{{"clientId", 63}}};
    scenario["openOrders"][0]["clientId"] = 63;  // 901, placed by the session that holds 63
    sim.emplace(scenario, dir.path());
    app.config.broker.broker_type = BrokerType::Ibkr;
    app.config.broker.gateway_address = sim->address();
    app.config.broker.client_id = 63;
    app.seams.journal_path = dir / "orders.db";
    app.seams.connector = [](Config c, ConnectProgress p) { return ibkr::connect(c, {300ms, 50ms}, p); };
    key('c');
    // Order 902 must have arrived too, because the rows and the cancel-all count below depend on
    // the order list.
    wait_until([&] { return app.connection.handle() && app.state.session_orders.find("902"); });
    EXPECT_TRUE(ever_said("TWS says client id 63 is in use — retrying")) << said();
    wait_until([&] {
        return ever_said("TWS kept client id 63 in use: connected as 64 — orders placed under 63 stay listed but "
                         "cannot be cancelled or changed from here");
    });

    app.screen.focus = Focus::Orders;
    app.screen.selected_order_key = "901";
    (void)update(app);
    EXPECT_THAT(row_of("901"), Not(HasSubstr("x:cancel"))) << "no cancel offered";
    EXPECT_THAT(row_of("902"), HasSubstr("x:cancel"));
    const std::string refused = "Order 901 belongs to client id 63, held by TWS — cancel or change it in TWS";
    // Each key must be refused on its own: the mode staying Normal shows that no question or
    // editor opened for 901.
    for (const char k : {'x', '+', 'e'}) {
        key(k);
        EXPECT_EQ(app.line.text, refused) << k;
        EXPECT_EQ(app.screen.mode, Mode::Normal);
    }
    key('K');
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_THAT(app.screen.confirmation->question, HasSubstr("Cancel all 1 working order")) << "902 alone";
    // Answering no keeps cancel-all from sending anything, so a cancel found below could only come
    // from the refused keys.
    key('n');
    // Nothing signals that a message was not sent, so a stray one gets 200 ms to reach the
    // simulator before the counts are read.
    std::this_thread::sleep_for(200ms);
    (void)update(app);
    EXPECT_TRUE(sim->received(4).empty()) << "no cancel went to TWS";
    EXPECT_TRUE(sim->received(3).empty()) << "no change either";
}

// A reconnect while TWS still holds the id of the lost socket: the orders this program placed
// under it are TWS's to cancel once another id is taken.
TEST_F(IbClientIdInUse, AReconnectThatTakesAnotherIdSaysWhatBecomesOfTheOrdersOfTheOld) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    sim.emplace(scenario, dir.path());
    app.config.broker.broker_type = BrokerType::Ibkr;
    app.config.broker.gateway_address = sim->address();
    app.config.broker.client_id = 65;
    app.seams.journal_path = dir / "orders.db";
    app.seams.reconnect_timings = {50ms, 50ms, 0.0};
    app.seams.connector = [](Config c, ConnectProgress p) { return ibkr::connect(c, {300ms, 50ms}, p); };
    key('c');
    // The first connect finds id 65 free; 901 is listed before the link drops.
    wait_until([&] { return app.connection.handle() && app.state.session_orders.find("901"); });

    sim->stop();
    // The loss must be noticed before the restart, or the wait for a handle below could be met by
    // the old connection.
    wait_until([&] { return app.connection.lost() != nullptr; });
    // Only the restarted simulator holds 65 and gives 901 to it, so the reconnect has to move on
    // to 66.
    scenario["faults"]["clientIdsHeld"] = {{{"clientId", 65}}};
    scenario["openOrders"][0]["clientId"] = 65;
    sim->restart(scenario);
    wait_until([&] { return app.connection.handle() != nullptr; });
    EXPECT_TRUE(ever_said("Reconnecting (attempt 1): TWS says client id 65 is in use — retrying")) << said();
    wait_until([&] {
        return ever_said("TWS kept client id 65 in use: connected as 66 — orders placed under 65 stay listed but "
                         "cannot be cancelled or changed from here");
    });
    app.screen.focus = Focus::Orders;
    app.screen.selected_order_key = "901";
    key('x');
    EXPECT_EQ(app.line.text, "Order 901 belongs to client id 65, held by TWS — cancel or change it in TWS");
}

}  // namespace
}  // namespace kesmarin::tui
