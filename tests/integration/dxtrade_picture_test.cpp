// What the screen shows after a reconnect and after switching accounts there and back, against the
// DXtrade simulator through the real connector: the broker's picture, never the one before.

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "screen/render.hpp"
#include <algorithm>

#include "trading/order_recheck.hpp"
#include "trading/position_value.hpp"
#include "support/app_on_dxtrade_sim.hpp"

namespace kesmarin::tui {
namespace {

struct Picture : kesmarin::testing::AppOnDxTradeSim {
    std::string status_of(const std::string& key) {
        const auto order = app.state.session_orders.find(key);
        if (!order) return "<none>";
        return std::string(doubt_word(app.trading, key).value_or(order->status.value_or("?")));
    }
    void switch_to(std::size_t picker_row, const std::string& shown_as) {
        key('a');
        app.screen.account_picker_index = picker_row;
        key(term::KeyEvent::of(term::NamedKey::Enter));
        wait_until([&] { return app.line.text == "Switched to " + shown_as; });
    }
};

// The working MSFT order 5001 was cancelled while the link was down: after the reconnect it shows
// CANCELLED, not WORKING.
TEST_F(Picture, AnOrderCancelledWhileTheLinkWasDownShowsCancelledAfterTheReconnect) {
    app.seams.reconnect_timings = {std::chrono::milliseconds(50), std::chrono::milliseconds(50), 0.0};
    nlohmann::json scenario = kesmarin::testing::demo_scenario();
    connect(scenario, 2, 2);
    ASSERT_EQ(status_of("5001"), "WORKING");

    sim->stop();
    wait_until([&] { return app.connection.lost(); });
    for (auto& o : scenario["orders"]["1001"]) {
        if (o["orderChainId"] == 5001) {
            o["status"] = "CANCELLED";
            o["finalStatus"] = true;
        }
    }
    sim->restart(scenario);
    wait_until([&] { return !app.connection.lost() && app.connection.handle() && status_of("5001") == "CANCELLED"; });
    EXPECT_FALSE(recheck_refusal(app.trading));
}

// At connect the simulator sends the figures of its scenario (an open P&L of 412.50 that no quote
// made) and a mark with each quote, never a trade: the header's open P&L is the positions' sum at
// the quotes, said to be an estimate, and no position shows the mark as its last price.
TEST_F(Picture, TheFiguresAtConnectAreThePositionsAndNoMarkIsShownAsLast) {
    connect(kesmarin::testing::demo_scenario(), 2, 2);
    const auto now = std::chrono::steady_clock::now();
    app.feed.subscriptions.want("test", "AAPL", Feed::Quote, now);
    app.feed.subscriptions.want("test", "TSLA", Feed::Quote, now);
    wait_until([&] { return app.state.quotes.contains("AAPL") && app.state.quotes.contains("TSLA"); });
    ASSERT_EQ(app.state.metrics->openPl, 412.5) << "the scenario's figure, as sent";
    EXPECT_TRUE(app.state.quotes.at("AAPL").mark) << "the simulator sends its mark";
    EXPECT_FALSE(app.state.quotes.at("AAPL").last) << "and no trade";
    const double sum = *open_pl_at_quotes(app.state.positions, app.state.quotes);
    term::Buffer buf({0, 0, 100, 30});
    render(app, buf);
    std::string screen;
    for (const std::string& line : buf.lines()) screen += line + "\n";
    EXPECT_THAT(screen, ::testing::HasSubstr(fmt::format("Open P&L {:.2f} est.", sum)));
    EXPECT_THAT(screen, ::testing::ContainsRegex("AAPL +100 +187.25 +-- "));
    EXPECT_THAT(screen, ::testing::ContainsRegex("TSLA +-50 +430.00 +-- "));
}

// DEMO-1001 with its positions and orders, a switch to DEMO-1002 and back: the first account's rows
// come back without a refresh, and the tables never stay empty or loading.
TEST_F(Picture, ASwitchThereAndBackShowsTheFirstAccountsRowsAgain) {
    connect(kesmarin::testing::demo_scenario(), 2, 2);
    switch_to(1, "DEMO-1002");
    wait_until([&] { return !app.state.positions_loading && !app.state.orders_loading; });
    EXPECT_TRUE(app.state.session_orders.empty());
    EXPECT_TRUE(app.state.positions.empty());

    switch_to(0, "DEMO-1001");
    wait_until([&] { return app.state.session_orders.size() == 2 && app.state.positions.size() == 2; });
    EXPECT_FALSE(app.state.positions_loading || app.state.orders_loading);
    EXPECT_EQ(status_of("5001"), "WORKING");
}

// A server that sends a switched session only its order list (the positions and figures come with
// a push channel's first state): the switch there and back does not stay "loading…": once the
// wait passed, the push channel is opened again on the new account, and the line says why.
TEST_F(Picture, ASwitchWhosePictureNeverComesOpensThePushChannelAgain) {
    app.seams.reconnect_timings = {std::chrono::milliseconds(50), std::chrono::milliseconds(50), 0.0};
    app.seams.switch_picture_wait = std::chrono::milliseconds(500);
    nlohmann::json scenario = kesmarin::testing::demo_scenario();
    scenario["faults"]["onlyOrdersAfterSwitch"] = true;
    connect(scenario, 2, 2);
    auto ever_said = [&](std::string_view words) {
        return std::ranges::any_of(app.line.log.lines(), [&](const auto& l) { return l.text.find(words) != std::string::npos; });
    };

    switch_to(1, "DEMO-1002");
    wait_until([&] { return app.connection.handle() && !app.state.positions_loading && !app.state.orders_loading; },
               std::chrono::seconds(10));
    EXPECT_TRUE(ever_said("of DEMO-1002 did not come — opening the push channel again…")) << said();
    EXPECT_EQ(app.state.current_account_id(), "1002") << "the new session trades the account switched to";

    switch_to(0, "DEMO-1001");
    wait_until([&] {
        return app.connection.handle() && !app.state.positions_loading && app.state.positions.size() == 2 &&
               app.state.session_orders.size() == 2;
    }, std::chrono::seconds(10));
    EXPECT_TRUE(ever_said("of DEMO-1001 did not come — opening the push channel again…")) << said();
    EXPECT_EQ(app.state.current_account_id(), "1001");
    EXPECT_EQ(status_of("5001"), "WORKING");
}

}  // namespace
}  // namespace kesmarin::tui
