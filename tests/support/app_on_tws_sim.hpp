#pragma once

// The terminal application's session against the TWS simulator through the real connector,
// driven the way the main loop drives it: keys, then `update` until something holds.

#include <thread>

#include <gtest/gtest.h>

#include "app/main_loop.hpp"
#include "input/commands.hpp"
#include "kesmarin/ibkr/ibkr.hpp"
#include "session/lifecycle.hpp"
#include "support/temp_dir.hpp"
#include "support/tws_sim.hpp"

namespace kesmarin::testing {

class AppOnTwsSim : public ::testing::Test {
protected:
    void TearDown() override {
        if (app.connection.handle() || app.connection.connecting()) tui::do_disconnect(app);
    }

    // Connects as `client_id` to a simulator running `scenario`, and waits for its positions.
    void connect(const nlohmann::json& scenario, int client_id, std::size_t positions = 2) {
        sim.emplace(scenario, dir.path());
        app.config.broker.broker_type = BrokerType::Ibkr;
        app.config.broker.gateway_address = sim->address();
        app.config.broker.client_id = client_id;
        app.seams.journal_path = dir / "orders.db";
        app.seams.connector = [](Config c, ConnectProgress p) {
            return ibkr::connect(c, {std::chrono::seconds(5), std::chrono::milliseconds(50)}, p);
        };
        key(tui::term::KeyEvent::of('c'));
        wait_until([&] { return app.connection.handle() && app.state.positions.size() == positions; });
    }
    void key(tui::term::KeyEvent k) { (void)tui::handle_key(app, tui::update(app), k); }
    void key(char c) { key(tui::term::KeyEvent::of(c)); }

    template <class Pred>
    void wait_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            (void)tui::update(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(done()) << app.line.text;
    }

    TempDir dir;
    std::optional<TwsSim> sim;
    tui::App app{Config{}};
};

}  // namespace kesmarin::testing
