// What the screen shows after a reconnect to TWS: an order that filled while the link was down
// shows FILLED, from TWS's record of the day's completed orders, not WORKING.

#include <thread>

#include <gtest/gtest.h>

#include "../support/temp_dir.hpp"
#include "../support/tws_sim.hpp"
#include "input/commands.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/ibkr/ibkr.hpp"
#include "session/lifecycle.hpp"
#include "app/main_loop.hpp"
#include "trading/order_recheck.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;

// Takes the whole program through a connect, a lost link and a reconnect to a simulated TWS whose
// records change in between. The app moves only when wait_until runs update(app), and `shown`
// reads back what an order's status would be on screen. The loss has to be noticed before the
// simulator is restarted with the edited scenario, so that the app really reconnects.
TEST(IbkrPicture, AnOrderFilledWhileTheLinkWasDownShowsFilledAfterTheReconnect) {
    diag::set_debug_override(false);
    kesmarin::testing::TempDir dir;
    nlohmann::json scenario = kesmarin::testing::tws_demo_scenario();
    kesmarin::testing::TwsSim sim(scenario, dir.path());
    App app{Config{}};
    app.config.broker.broker_type = BrokerType::Ibkr;
    app.config.broker.gateway_address = sim.address();
    app.config.broker.client_id = 61;
    app.seams.journal_path = dir / "orders.db";
    // Short delays, so the reconnect is tried soon after the simulator is back.
    app.seams.reconnect_timings = {50ms, 50ms, 0.0};
    app.seams.connector = [](Config c, ConnectProgress p) { return ibkr::connect(c, {200ms, 50ms}, p); };
    auto wait_until = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            (void)update(app);
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(done()) << app.line.text;
    };
    auto shown = [&](const std::string& key) -> std::string {
        const auto order = app.state.session_orders.find(key);
        if (!order) return "<none>";
        // A word of doubt about the order takes the place of its status, so "WORKING" or "FILLED"
        // below also means that no doubt is shown.
        return std::string(doubt_word(app.trading, key).value_or(order->status.value_or("?")));
    };
    (void)handle_key(app, update(app), term::KeyEvent::of('c'));
    wait_until([&] { return app.connection.handle() && shown("901") == "WORKING"; });

    // TWS filled the AAPL sell 901 while this client was away.
    sim.stop();
    wait_until([&] { return app.connection.lost(); });
    // A reference into the scenario, so the erase below changes what the restart is given.
    auto& orders = scenario["openOrders"];
    for (auto it = orders.begin(); it != orders.end(); ++it) {
        if ((*it)["orderId"] != 901) continue;
        // Copied before the erase, which invalidates the iterator; hence also the break.
        nlohmann::json filled = *it;
        filled["status"] = "Filled";
        // The whole quantity, 50 shares, which the app must show as filled below.
        filled["filled"] = filled["quantity"];
        filled["remaining"] = 0;
        scenario["completedOrders"].push_back(filled);
        orders.erase(it);
        break;
    }
    sim.restart(scenario);
    wait_until([&] { return !app.connection.lost() && app.connection.handle() && shown("901") == "FILLED"; });
    EXPECT_EQ(app.state.session_orders.find("901")->filledQuantity, 50.0);
    EXPECT_EQ(shown("902"), "PENDING") << "still listed as open (pre-submitted)";
    EXPECT_FALSE(recheck_refusal(app.trading));
    do_disconnect(app);
    diag::set_debug_override(std::nullopt);
}

}  // namespace
}  // namespace kesmarin::tui
