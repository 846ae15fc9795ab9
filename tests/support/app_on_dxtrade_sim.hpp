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
#include "support/temp_dir.hpp"

namespace kesmarin::testing {

class AppOnDxTradeSim : public ::testing::Test {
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
    // The position of each request to `path` in the simulator's log.
    std::vector<std::size_t> at(const std::string& path) {
        std::vector<std::size_t> out;
        const auto log = sim->log();
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].value("path", "") == path) out.push_back(i);
        }
        return out;
    }

    TempDir dir;
    std::optional<DxTradeSim> sim;
    dxtrade::Timings timings = fast_timings();
    tui::App app{Config{}};
};

}  // namespace kesmarin::testing
