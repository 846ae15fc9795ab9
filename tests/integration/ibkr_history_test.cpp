// The day's history from TWS (executions, completed orders) never holds a session that is
// otherwise live: it fills in after the connect, is asked for once a connect or a refresh, and
// its absence is said.

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "../support/temp_dir.hpp"
#include "../support/tws_sim.hpp"
#include "app/main_loop.hpp"
#include "input/commands.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/ibkr/ibkr.hpp"
#include "session/lifecycle.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;

// Runs the whole terminal program against a simulated TWS and checks what reaches its order list
// and log, and how often the history is requested on the wire. connect() starts the simulator,
// fills the app's config and seams, and only then presses 'c'. The connect goes on after that key
// returns, so each test calls wait_until, which keeps running update(app) until its condition
// holds. The app's own state and the messages the simulator received are then compared.
struct IbkrHistory : ::testing::Test {
    void SetUp() override { diag::set_debug_override(false); }
    void TearDown() override {
        // A failed ASSERT leaves the test body early but still comes here, so a connect under way
        // is ended as well as a finished one.
        if (app.connection.handle() || app.connection.connecting()) do_disconnect(app);
        diag::set_debug_override(std::nullopt);
    }
    void connect(const nlohmann::json& scenario) {
        sim.emplace(scenario, dir.path());
        app.config.broker.broker_type = BrokerType::Ibkr;
        app.config.broker.gateway_address = sim->address();
        app.config.broker.client_id = 62;
        app.seams.journal_path = dir / "orders.db";
        app.seams.connector = [](Config c, ConnectProgress p) -> Result<BrokerSession> {
            auto s = ibkr::connect(c, {200ms, 50ms}, p);
            // Shortened so that the silent TWS is given up on well inside the 5 s the first test
            // allows for the log line.
            if (s) std::dynamic_pointer_cast<ibkr::IbkrHandle>(s->handle)->history_wait = 500ms;
            return s;
        };
        (void)handle_key(app, update(app), term::KeyEvent::of('c'));
    }
    template <class Done>
    bool wait_until(Done done, std::chrono::milliseconds within = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            (void)update(app);
            std::this_thread::sleep_for(5ms);
        }
        // Asked once more after the loop, so a condition that the last update made true still
        // counts.
        return done();
    }
    bool logged(const std::string& text) const {
        return std::ranges::any_of(app.line.log.lines(), [&](const auto& e) { return e.text == text; });
    }

    // Members are destroyed in reverse order: the app goes before the simulator it talks to, and
    // the directory both use goes last.
    kesmarin::testing::TempDir dir;
    std::optional<kesmarin::testing::TwsSim> sim;
    App app{Config{}};
};

TEST_F(IbkrHistory, ASilentHistoryTwsConnectsAtOnceAndTheMissingFillsAreSaid) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["faults"]["silentHistory"] = true;
    const auto start = std::chrono::steady_clock::now();
    connect(scenario);
    ASSERT_TRUE(wait_until([&] { return app.connection.handle() != nullptr; }, 20s)) << app.line.text;
    // The wait above allows 20 s, so a slow connect fails here on its time instead of as a missing
    // handle.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "live once account, positions and open orders are in";
    EXPECT_TRUE(app.state.session_orders.find("901")) << "the open orders are there";
    EXPECT_TRUE(wait_until([&] { return logged("Today's earlier fills not loaded: TWS did not answer — r retries"); }, 5s))
        << app.line.text;
}

TEST_F(IbkrHistory, TheDaysFillsFollowTheConnectAndCompletedOrdersAreAskedOnceAConnectAndARefresh) {
    connect(kesmarin::testing::tws_demo_scenario());
    ASSERT_TRUE(wait_until([&] { return app.state.session_orders.find("900").has_value(); }))
        << "the order that filled before the connect, from the day's executions";
    EXPECT_EQ(app.state.session_orders.find("900")->status, "FILLED");
    // Time for a surplus request to arrive; counting at once would miss a second one still on its
    // way.
    std::this_thread::sleep_for(300ms);
    (void)update(app);
    EXPECT_EQ(sim->received(99).size(), 1u) << "completed orders asked for once at connect";
    EXPECT_EQ(sim->received(7).size(), 1u);

    (void)handle_key(app, update(app), term::KeyEvent::of('r'));
    ASSERT_TRUE(wait_until([&] { return app.line.text.starts_with("Refreshed"); })) << app.line.text;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim->received(99).size(), 2u) << "and once a refresh";
    EXPECT_EQ(sim->received(7).size(), 2u);
}

}  // namespace
}  // namespace kesmarin::tui
