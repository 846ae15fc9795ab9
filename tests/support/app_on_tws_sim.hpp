#pragma once

// The terminal application's session against the TWS simulator through the real connector,
// driven the way the main loop drives it: keys, then `update` until something holds.

#include <thread>

#include <gtest/gtest.h>

#include "app/main_loop.hpp"
#include "input/commands.hpp"
#include "kesmarin/ibkr/ibkr.hpp"
#include "session/lifecycle.hpp"
#include "support/app_driver.hpp"
#include "support/temp_dir.hpp"
#include "support/tws_sim.hpp"

namespace kesmarin::testing {

class AppOnTwsSim : public AppDriver {
protected:
    void TearDown() override {
        if (app.connection.handle() || app.connection.connecting()) tui::do_disconnect(app);
    }

    // Connects as `client_id` to a simulator running `scenario`, and waits for its positions.
    void connect(const nlohmann::json& scenario, int client_id, std::size_t positions = 2) {
        sim.emplace(scenario, dir.path());
        connect_to_sim(client_id, positions);
    }
    // Connects to the simulator running now, its day as it has gone so far (a program restarted).
    void connect_to_sim(int client_id, std::size_t positions) {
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

    std::optional<TwsSim> sim;
};

}  // namespace kesmarin::testing
