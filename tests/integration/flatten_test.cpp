// Flatten against the DXtrade simulator, through the real connector: the resting sell on the long
// position is cancelled before the position is closed, and a cancel the server takes but never
// carries out keeps its symbol open.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands.hpp"
#include "confirmation.hpp"
#include "kesmarin/credentials.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/dxtrade.hpp"
#include "main_loop.hpp"
#include "support/dxtrade_sim.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::tui {
namespace {

using ::testing::HasSubstr;
using kesmarin::testing::DxTradeSim;
using kesmarin::testing::TempDir;
using term::KeyEvent;

// The demo scenario with a resting sell for the whole AAPL position (long 100).
nlohmann::json scenario_with_resting_sell() {
    nlohmann::json s = kesmarin::testing::demo_scenario();
    s["orders"]["1001"].push_back({{"account", "1001"}, {"orderId", 5002}, {"orderCode", "O-5002"}, {"version", 1},
                                   {"type", "LIMIT"}, {"instrument", "AAPL"}, {"status", "WORKING"},
                                   {"finalStatus", false}, {"side", "SELL"}, {"timeInForce", "DAY"},
                                   {"orderChainId", 5002}, {"quantity", 100}, {"limitPrice", 199.0},
                                   {"filledQuantity", 0}, {"remainingQuantity", 100},
                                   {"createdTime", 1765810900000}, {"modifiedTime", 1765810900000}});
    return s;
}

struct Flatten : ::testing::Test {
    TempDir dir;
    std::optional<DxTradeSim> sim;
    App app{Config{}};

    void SetUp() override {
        diag::set_debug_override(false);
        ASSERT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
    }
    void TearDown() override {
        if (app.handle || app.connecting) do_disconnect_now();
        diag::set_debug_override(std::nullopt);
    }
    void do_disconnect_now() { normal_key(app, build_session_view(app), KeyEvent::of('d')); }

    void connect(const nlohmann::json& scenario) {
        sim.emplace(scenario, dir.path());
        app.config.broker.base_url = sim->base_url();
        app.journal_path = dir / "orders.db";
        app.connector = [](Config c) { return dxtrade::connect(c, kesmarin::testing::fast_timings()); };
        normal_key(app, build_session_view(app), KeyEvent::of('c'));
        wait_until([&] { return app.handle && app.session_orders.size() == 3 && app.state.positions.size() == 2; });
    }
    template <class Pred>
    void wait_until(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            (void)update(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(done()) << app.status;
    }
    void flatten() {
        normal_key(app, build_session_view(app), KeyEvent::of('F'));
        ASSERT_EQ(app.mode, Mode::Confirm) << app.status;
        confirmation_key(app, KeyEvent::of('y'));
        wait_until([&] { return !app.flatten; });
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
};

TEST_F(Flatten, TheRestingSellIsCancelledBeforeTheClose) {
    connect(scenario_with_resting_sell());
    flatten();
    EXPECT_EQ(app.status, "Flatten DEMO-1001: 2 cancels confirmed; closing AAPL, TSLA");
    const auto cancels = at("/api/orders/cancel");
    const auto closes = at("/api/positions/close");
    ASSERT_EQ(cancels.size(), 2u);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_LT(cancels.back(), closes.front()) << "every cancel before the first close";
    wait_until([&] { return app.state.positions.empty() || app.state.positions[0].quantity == 0.0; });
}

TEST_F(Flatten, AnUnconfirmedCancelLeavesItsSymbolOpen) {
    nlohmann::json s = scenario_with_resting_sell();
    s["faults"]["cancelIgnored"] = {5002};
    connect(s);
    app.safety.flatten_wait = std::chrono::milliseconds(300);
    flatten();
    EXPECT_EQ(app.status, "Flatten DEMO-1001: 1 of 2 cancels confirmed; closing TSLA; NOT closed (cancel not confirmed): AAPL");
    ASSERT_EQ(sim->requests("POST", "/api/positions/close").size(), 1u);
    EXPECT_THAT(sim->requests("POST", "/api/positions/close")[0].at("body").get<std::string>(), HasSubstr("TSLA"));
}

}  // namespace
}  // namespace kesmarin::tui
