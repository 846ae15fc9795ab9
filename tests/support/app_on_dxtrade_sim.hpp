#pragma once

// The terminal application's session against the DXtrade simulator through the real connector,
// driven the way the main loop drives it: keys, then `update` until something holds.

#include <thread>

#include <gtest/gtest.h>

#include "input/commands.hpp"
#include "popups/confirmation.hpp"
#include "kesmarin/credentials.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/dxtrade.hpp"
#include "session/lifecycle.hpp"
#include "app/main_loop.hpp"
#include "support/dxtrade_sim.hpp"
#include "support/app_driver.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::testing {

class AppOnDxTradeSim : public AppDriver {
protected:
    void SetUp() override {
        diag::set_debug_override(false);
        ASSERT_TRUE(save_credentials(kSimUser, kSimPassword));
    }
    void TearDown() override {
        if (app.connection.handle() || app.connection.connecting()) tui::do_disconnect(app);
        diag::set_debug_override(std::nullopt);
    }

    // Connects to a simulator running `scenario`, and waits for its first orders and positions.
    void connect(const nlohmann::json& scenario, std::size_t orders, std::size_t positions) {
        sim.emplace(scenario, dir.path());
        app.config.broker.base_url = sim->base_url();
        app.seams.journal_path = dir / "orders.db";
        app.seams.connector = [timings = timings](Config c, ConnectProgress p) { return dxtrade::connect(c, timings, p); };
        key(tui::term::KeyEvent::of('c'));
        wait_until([&] {
            return app.connection.handle() && app.state.session_orders.size() == orders && app.state.positions.size() == positions;
        });
    }
    // The position of each request to `path` in the simulator's log.
    std::vector<std::size_t> at(const std::string& path) {
        std::vector<std::size_t> out;
        const auto log = sim->log();
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].value("path", "") == path) out.push_back(i);
        }
        return out;
    }

    std::optional<DxTradeSim> sim;
    dxtrade::Timings timings = fast_timings();
};

}  // namespace kesmarin::testing
